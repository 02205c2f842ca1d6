#include "configurator/app/common/CEditingKeys.h"

#include <algorithm>
#include <vector>

#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

namespace configapp {

namespace {

// What a top window had before its first holder set keys aside, and who
// holds them now.
struct CHeldWindow {
    wxWindow* window = nullptr;
    wxAcceleratorTable saved;
    std::vector<void*> menuKeys; // the menus' accelerator groups taken off it, each held
    std::vector<const CEditingKeys*> holders;
};

std::vector<CHeldWindow>& HeldWindows()
{
    static std::vector<CHeldWindow> windows;
    return windows;
}

CHeldWindow* FindHeld(const wxWindow* window)
{
    auto& windows = HeldWindows();
    auto it =
        std::find_if(windows.begin(), windows.end(), [&](const CHeldWindow& held) { return held.window == window; });
    return it == windows.end() ? nullptr : &*it;
}

bool IsTextKey(int flags, int key)
{
    if ((flags & wxACCEL_ALT) != 0) return false;
    switch (key) {
    case WXK_DELETE:
    case WXK_BACK:
    case WXK_INSERT:
    case WXK_HOME:
    case WXK_END:
    case WXK_LEFT:
    case WXK_RIGHT:
    case WXK_UP:
    case WXK_DOWN: return true;
    case 'A':
    case 'C':
    case 'V':
    case 'X':
    case 'Y':
    case 'Z': return (flags & wxACCEL_CTRL) != 0;
    default: return false;
    }
}

// The table without the keys a text box knows. The entries are read back
// key by key (a table lists none) into a table of its own: wx's Remove
// frees entries that a copied table still shares.
wxAcceleratorTable WithoutTextKeys(const wxAcceleratorTable& table)
{
    std::vector<wxAcceleratorEntry> kept;
    wxKeyEvent event(wxEVT_KEY_DOWN);
    const auto probe = [&](int key) {
        for (int flags = 0; flags <= (wxACCEL_ALT | wxACCEL_CTRL | wxACCEL_SHIFT); ++flags) {
            event.m_keyCode = key;
            event.SetAltDown((flags & wxACCEL_ALT) != 0);
            event.SetControlDown((flags & wxACCEL_CTRL) != 0);
            event.SetShiftDown((flags & wxACCEL_SHIFT) != 0);
            if (const wxAcceleratorEntry* entry = table.GetEntry(event); entry && !IsTextKey(flags, key))
                kept.push_back(*entry);
        }
    };
    for (int key = WXK_BACK; key < WXK_DELETE; ++key) probe(key);
    probe(WXK_DELETE);
    for (int key = WXK_START; key <= WXK_SPECIAL20; ++key) probe(key);
    return wxAcceleratorTable(int(kept.size()), kept.data());
}

// The window's table for what its holders take.
void ApplyHolders(const CHeldWindow& held)
{
    const bool all = std::any_of(held.holders.begin(), held.holders.end(), [](const CEditingKeys* holder) {
        return holder->GetScope() == CEditingKeys::EScope::kAllButHelp;
    });
    if (all) {
        wxAcceleratorEntry help(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
        held.window->SetAcceleratorTable(wxAcceleratorTable(1, &help));
    } else {
        held.window->SetAcceleratorTable(WithoutTextKeys(held.saved));
    }
}

} // namespace

void CEditingKeys::Begin(wxWindow& view, EScope scope)
{
    if (m_frame != nullptr) return;
    wxWindow* frame = wxGetTopLevelParent(&view);
    if (frame == nullptr) return;
    m_frame = frame;
    m_scope = scope;
    CHeldWindow* held = FindHeld(frame);
    if (held == nullptr) {
        held = &HeldWindows().emplace_back();
        held->window = frame;
        held->saved = *frame->GetAcceleratorTable();
        // The toolkit gives a menu's keys to the window before its focused
        // control sees them.
        if (GtkWidget* window = frame->GetHandle(); window && GTK_IS_WINDOW(window)) {
            for (GSList* group = gtk_accel_groups_from_object(G_OBJECT(window)); group; group = group->next)
                held->menuKeys.push_back(g_object_ref(group->data));
            for (void* group : held->menuKeys)
                gtk_window_remove_accel_group(GTK_WINDOW(window), GTK_ACCEL_GROUP(group));
        }
    }
    held->holders.push_back(this);
    ApplyHolders(*held);
}

void CEditingKeys::End()
{
    if (m_frame == nullptr) return;
    CHeldWindow* held = FindHeld(m_frame);
    m_frame = nullptr;
    if (held == nullptr) return;
    std::erase(held->holders, this);
    if (!held->holders.empty()) {
        ApplyHolders(*held);
        return;
    }
    held->window->SetAcceleratorTable(held->saved);
    GtkWidget* window = held->window->GetHandle();
    for (void* group : held->menuKeys) {
        if (window && GTK_IS_WINDOW(window)) gtk_window_add_accel_group(GTK_WINDOW(window), GTK_ACCEL_GROUP(group));
        g_object_unref(group);
    }
    std::erase_if(HeldWindows(), [&](const CHeldWindow& entry) { return &entry == held; });
}

void CTextBoxKeys::OnEvent(const wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_SET_FOCUS && type != wxEVT_KILL_FOCUS && type != wxEVT_DESTROY) return;
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (window == nullptr) return;
    if (type != wxEVT_SET_FOCUS) {
        // The box let the keyboard go, or went with it.
        if (window == m_box) {
            m_box = nullptr;
            m_keys.End();
        }
        return;
    }
    if (wxGetTopLevelParent(window) != &m_window) return;
    if (dynamic_cast<wxTextCtrl*>(window) == nullptr) {
        m_box = nullptr;
        m_keys.End();
        return;
    }
    m_box = window;
    m_keys.Begin(*window, CEditingKeys::EScope::kTextKeys);
}

} // namespace configapp
