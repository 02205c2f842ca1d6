// Screenshots of the GUI tests, read from the display through GDK: wx's
// screen device context on GTK 3 keeps giving the picture it read first.
#include "configurator/app/tests/ConfiguratorGuiSupport.h"

// After the platform's types: GLib defines TRUE and FALSE only when unset.
#include <gdk/gdk.h>

namespace configapp::test {

bool SaveScreenshot(wxWindow& window, const std::string& path)
{
    window.Raise();
    window.Refresh();
    window.Update();
    // GTK paints on its frame clock: give it a few frames.
    for (int round = 0; round < 10; ++round) {
        Settle();
        wxMilliSleep(30);
    }
    const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());
    const wxRect rect = dynamic_cast<wxFileDialog*>(&window) ? screen : window.GetScreenRect().Intersect(screen);
    if (rect.IsEmpty()) return false;
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width, rect.height);
    if (picture == nullptr) return false;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr);
    if (error != nullptr) {
        ADD_FAILURE() << path << ": " << error->message;
        g_error_free(error);
    }
    g_object_unref(picture);
    return saved;
}

} // namespace configapp::test
