// What the Auto Config dialog tests do to a dialog: click its buttons as
// the user does and take its picture.
#pragma once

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
    return configapp::test::SaveScreenshot(dialog, ::test::TestArtifactPath(name));
}

} // namespace configautoui
