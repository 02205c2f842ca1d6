// Screenshots of the GUI tests, read from the display through GDK: wx's
// screen device context on GTK 3 keeps giving the picture it read first.
#include "configurator/app/tests/ConfiguratorGuiSupport.h"

// After the platform's types: GLib defines TRUE and FALSE only when unset.
#include <gtk/gtk.h>

namespace configapp::test {

bool SaveScreenshot(wxWindow& window, const std::string& path, bool raise)
{
    if (raise) window.Raise();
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
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width, rect.height);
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

bool IsPopupMenuShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry != nullptr && !shown; entry = entry->next) {
        GtkWindow* window = GTK_WINDOW(entry->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        shown = gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
                child != nullptr && GTK_IS_MENU(child);
    }
    g_list_free(windows);
    return shown;
}

bool IsMenuShown(const wxMenu& menu)
{
    return menu.m_menu != nullptr && gtk_widget_get_mapped(menu.m_menu);
}

wxRect MenuItemScreenRect(const wxMenuItem& item)
{
    GtkWidget* widget = item.GetMenuItem();
    if (widget == nullptr || !gtk_widget_get_mapped(widget)) return wxRect();
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, originX = 0, originY = 0;
    if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) return wxRect();
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    return wxRect(originX + x, originY + y, gtk_widget_get_allocated_width(widget),
                  gtk_widget_get_allocated_height(widget));
}

bool IsMenuItemDrawnEnabled(const wxMenuItem& item)
{
    return item.GetMenuItem() != nullptr && gtk_widget_is_sensitive(item.GetMenuItem());
}

} // namespace configapp::test
