// The tree control's label editing: the box over a node's name and its end.
#include "configurator/app/views/tree/CItemTreeCtrl.h"

#include <algorithm>
#include <utility>

#include <wx/textctrl.h>

namespace configapp {

// ---- Label editing ----

wxTextCtrl* CItemTreeCtrl::EditLabel(const wxTreeItemId& item, wxClassInfo* textCtrlClass)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return nullptr;
    if (m_edit) FinishEdit(false);
    if (!Notify(wxEVT_TREE_BEGIN_LABEL_EDIT, slot) || Slot(item) != slot) return nullptr;
    EnsureVisible(item);
    Relayout();
    wxRect rect;
    if (!GetBoundingRect(item, rect, true)) return nullptr;
    wxObject* made = textCtrlClass ? textCtrlClass->CreateObject() : nullptr;
    auto* edit = wxDynamicCast(made, wxTextCtrl);
    if (edit == nullptr) {
        delete made;
        edit = new wxTextCtrl;
    }
    rect.width = std::max(rect.width + 4 * int(m_indent), GetClientSize().x / 2);
    edit->Create(this, wxID_ANY, TextOf(slot), rect.GetPosition(), wxSize(rect.width, -1), wxTE_PROCESS_ENTER);
    // Centred on the row, as tall as the box needs.
    edit->Move(rect.x - FromDIP(2), rect.y + (rect.height - edit->GetSize().y) / 2);
    m_edit = edit;
    m_editSlot = slot;
    // Escape and Return end the edit through wxTreeCtrlBase's key hook
    // (EndEditLabel); the keypad's Enter comes as a text enter.
    edit->Bind(wxEVT_TEXT_ENTER, [this, edit](wxCommandEvent&) {
        if (edit == m_edit) FinishEdit(false);
    });
    // Leaving the box keeps what was typed, once the focus has settled.
    edit->Bind(wxEVT_KILL_FOCUS, [this, edit](wxFocusEvent& event) {
        event.Skip();
        CallAfter([this, edit] {
            if (edit == m_edit && !edit->HasFocus()) FinishEdit(false);
        });
    });
    edit->SelectAll();
    edit->SetFocus();
    return edit;
}

// Ends the edit whichever node is named, as the toolkit's own tree does:
// wxTreeCtrlBase's key hook names the selected node, which need not be the
// one edited (a rename from another node's menu).
void CItemTreeCtrl::EndEditLabel(const wxTreeItemId&, bool discardChanges)
{
    FinishEdit(discardChanges);
}

void CItemTreeCtrl::FinishEdit(bool discard)
{
    wxTextCtrl* edit = std::exchange(m_edit, nullptr);
    const uint32_t slot = std::exchange(m_editSlot, kNone);
    if (edit == nullptr) return;
    const bool hadFocus = edit->HasFocus();
    const wxString label = edit->GetValue();
    edit->Hide();
    if (hadFocus) SetFocus();
    // The box goes after the key or focus event that ended it.
    CallAfter([edit] { edit->Destroy(); });
    wxTreeEvent event(wxEVT_TREE_END_LABEL_EDIT, this, Id(slot));
    event.SetLabel(label);
    event.SetEditCanceled(discard);
    GetEventHandler()->ProcessEvent(event);
    if (event.IsAllowed() && !discard && Slot(Id(slot)) == slot) SetItemText(Id(slot), label);
}

} // namespace configapp
