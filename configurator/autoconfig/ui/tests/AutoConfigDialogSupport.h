// What the Auto Config dialog tests do to a dialog: click its buttons as
// the user does and take its picture.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/utils.h>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "platform/testsupport/CXvfbDisplay.h"

namespace configautoui {

// Clicks the dialog's button as the user does; the dialog's own loop runs it.
inline void Click(wxDialog& dialog, int id)
{
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->AddPendingEvent(click);
}

// The dialog's picture once it has drawn itself.
inline bool Picture(wxDialog& dialog, const char* name)
{
    dialog.Raise();
    for (int round = 0; round < 10; ++round) {
        configapp::test::Settle();
        wxMilliSleep(30);
    }
    // Read from the display itself: a screen device context of the toolkit
    // keeps showing what it read first.
    using RootWindow = void* (*)();
    using FromWindow = void* (*)(void*, int, int, int, int);
    using Save = int (*)(void*, const char*, const char*, void**, ...);
    using Unref = void (*)(void*);
    static const auto root = reinterpret_cast<RootWindow>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    static const auto grab = reinterpret_cast<FromWindow>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    static const auto save = reinterpret_cast<Save>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_save"));
    static const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!root || !grab || !save || !unref) return false;
    const wxRect rect = dialog.GetScreenRect();
    void* picture = grab(root(), rect.x, rect.y, rect.width, rect.height);
    if (picture == nullptr) return false;
    const bool saved = save(picture, ::test::TestArtifactPath(name).c_str(), "png", nullptr, nullptr) != 0;
    unref(picture);
    return saved;
}

} // namespace configautoui
