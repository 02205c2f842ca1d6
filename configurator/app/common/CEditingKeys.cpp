#include "configurator/app/common/CEditingKeys.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

namespace configapp {

void CEditingKeys::Begin(wxWindow& view)
{
    if (m_frame != nullptr) return;
    wxWindow* frame = wxGetTopLevelParent(&view);
    if (frame == nullptr) return;
    m_saved = std::make_unique<wxAcceleratorTable>(*frame->GetAcceleratorTable());
    m_frame = frame;
    wxAcceleratorEntry help(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
    frame->SetAcceleratorTable(wxAcceleratorTable(1, &help));
    // The toolkit gives a menu's keys to the window before its focused
    // control sees them.
    if (GtkWidget* window = frame->GetHandle(); window && GTK_IS_WINDOW(window)) {
        for (GSList* group = gtk_accel_groups_from_object(G_OBJECT(window)); group; group = group->next)
            m_menuKeys.push_back(g_object_ref(group->data));
        for (void* group : m_menuKeys) gtk_window_remove_accel_group(GTK_WINDOW(window), GTK_ACCEL_GROUP(group));
    }
}

void CEditingKeys::End()
{
    if (m_frame == nullptr) return;
    m_frame->SetAcceleratorTable(*m_saved);
    GtkWidget* window = m_frame->GetHandle();
    for (void* group : m_menuKeys) {
        if (window && GTK_IS_WINDOW(window)) gtk_window_add_accel_group(GTK_WINDOW(window), GTK_ACCEL_GROUP(group));
        g_object_unref(group);
    }
    m_menuKeys.clear();
    m_frame = nullptr;
    m_saved.reset();
}

} // namespace configapp
