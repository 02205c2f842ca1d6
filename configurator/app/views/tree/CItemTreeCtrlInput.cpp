// The tree control's opening, closing and selecting of nodes, and the keys
// and clicks that do them (the menu asked for by a right click included).
#include "configurator/app/views/tree/CItemTreeCtrl.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <wx/settings.h>

namespace configapp {

// ---- Opening and selecting ----

bool CItemTreeCtrl::Notify(wxEventType type, uint32_t slot, uint32_t old)
{
    wxTreeEvent event(type, this, Id(slot));
    event.SetOldItem(Id(old));
    GetEventHandler()->ProcessEvent(event);
    return event.IsAllowed();
}

void CItemTreeCtrl::Expand(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone || IsOpen(slot) || !ItemHasChildren(item)) return;
    if (!Notify(wxEVT_TREE_ITEM_EXPANDING, slot)) return;
    if (Slot(item) != slot || m_nodes[slot].childCount == 0) return; // the handler may have emptied it
    SetFlag(slot, kExpanded, true);
    InvalidateRows();
    Notify(wxEVT_TREE_ITEM_EXPANDED, slot);
}

void CItemTreeCtrl::Collapse(const wxTreeItemId& item)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone || !Has(slot, kExpanded)) return;
    if (!Notify(wxEVT_TREE_ITEM_COLLAPSING, slot)) return;
    if (Slot(item) != slot) return;
    SetFlag(slot, kExpanded, false);
    InvalidateRows();
    // A selection that closes away moves up to the closed node.
    bool inside = false;
    for (uint32_t up = m_selection == kNone ? kNone : m_nodes[m_selection].parent; up != kNone && !inside;
         up = m_nodes[up].parent)
        inside = up == slot;
    if (inside) SelectItem(item);
    Notify(wxEVT_TREE_ITEM_COLLAPSED, slot);
}

void CItemTreeCtrl::CollapseAndReset(const wxTreeItemId& item)
{
    Collapse(item);
    DeleteChildren(item);
}

void CItemTreeCtrl::Toggle(const wxTreeItemId& item)
{
    if (IsExpanded(item))
        Collapse(item);
    else
        Expand(item);
}

void CItemTreeCtrl::Unselect()
{
    if (m_selection == kNone) return;
    RefreshSlot(m_selection);
    m_selection = kNone;
}

void CItemTreeCtrl::SelectItem(const wxTreeItemId& item, bool select)
{
    const uint32_t slot = Slot(item);
    if (slot == kNone) return;
    if (!select) {
        if (slot == m_selection) Unselect();
        return;
    }
    Select(slot);
}

void CItemTreeCtrl::Select(uint32_t slot)
{
    if (slot == m_selection) return;
    const uint32_t old = m_selection;
    if (!Notify(wxEVT_TREE_SEL_CHANGING, slot, old)) return;
    if (slot >= m_nodes.size() || Has(slot, kFree)) return;
    if (m_selection != kNone) RefreshSlot(m_selection);
    m_selection = slot;
    RefreshSlot(slot);
    Notify(wxEVT_TREE_SEL_CHANGED, slot, old);
}

// Keyboard moves: selected and shown.
void CItemTreeCtrl::MoveTo(uint32_t slot)
{
    if (slot == kNone) return;
    Select(slot);
    if (m_selection == slot) EnsureVisible(Id(slot));
}

// ---- Input ----

void CItemTreeCtrl::OnFocus(wxFocusEvent& event)
{
    if (m_selection != kNone) RefreshSlot(m_selection);
    event.Skip();
}

void CItemTreeCtrl::ShowMenu(uint32_t slot, const wxPoint& point)
{
    wxTreeEvent event(wxEVT_TREE_ITEM_MENU, this, Id(slot));
    event.SetPoint(point);
    GetEventHandler()->ProcessEvent(event);
}

void CItemTreeCtrl::OnMouse(wxMouseEvent& event)
{
    event.Skip();
    const wxEventType type = event.GetEventType();
    int flags = 0;
    const wxTreeItemId hit = HitTest(event.GetPosition(), flags);
    const uint32_t slot = Slot(hit);
    const bool onItem = (flags & (wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL)) != 0;
    if (type == wxEVT_MOTION) {
        if (m_pressed == kNone || m_dragged) return;
        const wxPoint moved = event.GetPosition() - m_pressPoint;
        const int dx = std::max(3, wxSystemSettings::GetMetric(wxSYS_DRAG_X, this));
        const int dy = std::max(3, wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this));
        if (std::abs(moved.x) < dx && std::abs(moved.y) < dy) return;
        if (!(m_pressRight ? event.RightIsDown() : event.LeftIsDown())) {
            m_pressed = kNone;
            return;
        }
        m_dragged = true;
        const uint32_t dragged = std::exchange(m_pressed, kNone);
        wxTreeEvent drag(m_pressRight ? wxEVT_TREE_BEGIN_RDRAG : wxEVT_TREE_BEGIN_DRAG, this, Id(dragged));
        drag.SetPoint(m_pressPoint);
        GetEventHandler()->ProcessEvent(drag);
        return;
    }
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN) {
        if (m_edit) FinishEdit(false);
        SetFocus();
        m_pressed = kNone;
        m_dragged = false;
        m_pressRight = type == wxEVT_RIGHT_DOWN;
        m_pressPoint = event.GetPosition();
        if (slot == kNone) return;
        if (type == wxEVT_LEFT_DOWN && (flags & wxTREE_HITTEST_ONITEMBUTTON)) {
            Toggle(hit);
            return;
        }
        if (!onItem && !(flags & wxTREE_HITTEST_ONITEMRIGHT)) return;
        m_pressed = slot;
        if (type == wxEVT_LEFT_DOWN) Select(slot);
        return;
    }
    if (type == wxEVT_LEFT_DCLICK) {
        // On a button the press before it toggled already.
        if (slot == kNone || !onItem) return;
        // Unless someone takes the activation, it opens or closes the node.
        wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, this, hit);
        if (!GetEventHandler()->ProcessEvent(activated) && Slot(hit) == slot) Toggle(hit);
        return;
    }
    if (type == wxEVT_RIGHT_UP) {
        const bool dragged = m_dragged;
        m_pressed = kNone;
        m_dragged = false;
        // A right click selects the node (unless that is refused) and asks
        // for its menu; a right drag does neither.
        if (!dragged && slot != kNone && (onItem || (flags & wxTREE_HITTEST_ONITEMRIGHT))) {
            Select(slot);
            if (Slot(hit) == slot) ShowMenu(slot, event.GetPosition());
        }
        return;
    }
    if (type == wxEVT_LEFT_UP) {
        m_pressed = kNone;
        m_dragged = false;
    }
}

void CItemTreeCtrl::OnKeyDown(wxKeyEvent& event)
{
    wxTreeEvent keyEvent(wxEVT_TREE_KEY_DOWN, this, Id(m_selection));
    keyEvent.SetKeyEvent(event);
    if (GetEventHandler()->ProcessEvent(keyEvent)) return;
    const int key = event.GetKeyCode();
    // The menu key, or Shift+F10 as GTK has it: the selected node's menu.
    const bool menuKey = key == WXK_MENU || key == WXK_WINDOWS_MENU;
    if (menuKey || (key == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT)) {
        if (m_selection == kNone) return event.Skip();
        EnsureVisible(Id(m_selection));
        if (wxRect rect; GetBoundingRect(Id(m_selection), rect, true))
            ShowMenu(m_selection, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
        return;
    }
    if (event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    const uint32_t current = m_selection;
    const wxTreeItemId item = Id(current);
    EnsureRows();
    switch (key) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
        if (current == kNone)
            MoveTo(FirstShown());
        else
            MoveTo(PrevShown(current));
        break;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        if (current == kNone)
            MoveTo(FirstShown());
        else
            MoveTo(NextShown(current));
        break;
    case WXK_HOME:
    case WXK_NUMPAD_HOME: MoveTo(FirstShown()); break;
    case WXK_END:
    case WXK_NUMPAD_END:
        if (!m_rows.empty()) MoveTo(m_rows.back());
        break;
    // A page up or down scrolls; the selection stays.
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP: Scroll(-1, std::max(0, m_topRow - PageRows())); break;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN: Scroll(-1, m_topRow + PageRows()); break;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        if (current == kNone) break;
        if (Has(current, kExpanded))
            Collapse(item);
        else if (const uint32_t up = m_nodes[current].parent; up != kNone && !(up == m_root && IsRootHidden()))
            MoveTo(up);
        break;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        if (current == kNone || !ItemHasChildren(item)) break;
        if (!IsOpen(current))
            Expand(item);
        else
            MoveTo(m_nodes[current].firstChild);
        break;
    case WXK_ADD:
    case WXK_NUMPAD_ADD:
        if (current != kNone) Expand(item);
        break;
    case WXK_SUBTRACT:
    case WXK_NUMPAD_SUBTRACT:
        if (current != kNone) Collapse(item);
        break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        if (current != kNone) Notify(wxEVT_TREE_ITEM_ACTIVATED, current);
        break;
    default: event.Skip();
    }
}

// The keys that come as characters: +, - and * open and close, Space
// activates, and letters and digits select the next node whose text begins
// with what was typed.
void CItemTreeCtrl::OnChar(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if (m_selection == kNone) return event.Skip();
    const wxTreeItemId item = Id(m_selection);
    switch (key) {
    case '+': Expand(item); return;
    case '-': Collapse(item); return;
    case '*':
        // Open with everything below it; on an open node, close it.
        if (IsOpen(m_selection))
            Collapse(item);
        else
            ExpandAllChildren(item);
        return;
    case ' ': Notify(wxEVT_TREE_ITEM_ACTIVATED, m_selection); return;
    default: break;
    }
    const bool searchKey = key < 128 && (std::isalnum(key) || key == '_');
    if (!searchKey || event.HasModifiers()) return event.Skip();
    // Letters typed close together (by the keys' own times) make one
    // prefix; the same letter again goes on to the next node with it.
    const unsigned long time = (unsigned long)(event.GetTimestamp());
    if (time - m_findTime >= kFindPauseMs) m_findPrefix.clear();
    m_findTime = time;
    const wxString letter(1, wxUniChar(key));
    uint32_t found = kNone;
    if (m_findPrefix.length() == 1 && m_findPrefix.CmpNoCase(letter) == 0) {
        found = FindByPrefix(m_selection, letter);
    } else if ((found = FindByPrefix(m_selection, m_findPrefix + letter)) != kNone) {
        m_findPrefix += letter;
    }
    if (found != kNone) MoveTo(found);
}

uint32_t CItemTreeCtrl::NextInOrder(uint32_t slot) const
{
    if (m_nodes[slot].firstChild != kNone) return m_nodes[slot].firstChild;
    for (; slot != kNone && slot != m_root; slot = m_nodes[slot].parent)
        if (m_nodes[slot].next != kNone) return m_nodes[slot].next;
    return kNone;
}

// The node after from (from itself for a longer prefix) whose text begins
// with the prefix, any case, through closed nodes too; past the last node
// the search goes on from the first, up to from.
uint32_t CItemTreeCtrl::FindByPrefix(uint32_t from, const wxString& prefix) const
{
    auto matches = [&](uint32_t slot) {
        const wxString text = TextOf(slot);
        return text.length() >= prefix.length() && text.Left(prefix.length()).CmpNoCase(prefix) == 0;
    };
    uint32_t slot = prefix.length() == 1 ? NextInOrder(from) : from;
    for (; slot != kNone; slot = NextInOrder(slot))
        if (matches(slot)) return slot;
    slot = IsRootHidden() ? NextInOrder(m_root) : m_root;
    for (; slot != kNone && slot != from; slot = NextInOrder(slot))
        if (matches(slot)) return slot;
    return kNone;
}

// clang-format off
wxBEGIN_EVENT_TABLE(CItemTreeCtrl, wxTreeCtrlBase)
    EVT_PAINT(CItemTreeCtrl::OnPaint)
    EVT_SIZE(CItemTreeCtrl::OnSize)
    EVT_SCROLLWIN(CItemTreeCtrl::OnScroll)
    EVT_MOUSEWHEEL(CItemTreeCtrl::OnWheel)
    EVT_LEFT_DOWN(CItemTreeCtrl::OnMouse)
    EVT_LEFT_UP(CItemTreeCtrl::OnMouse)
    EVT_LEFT_DCLICK(CItemTreeCtrl::OnMouse)
    EVT_RIGHT_DOWN(CItemTreeCtrl::OnMouse)
    EVT_RIGHT_UP(CItemTreeCtrl::OnMouse)
    EVT_MOTION(CItemTreeCtrl::OnMouse)
    EVT_KEY_DOWN(CItemTreeCtrl::OnKeyDown)
    EVT_CHAR(CItemTreeCtrl::OnChar)
    EVT_SET_FOCUS(CItemTreeCtrl::OnFocus)
    EVT_KILL_FOCUS(CItemTreeCtrl::OnFocus)
wxEND_EVENT_TABLE()
// clang-format on

} // namespace configapp
