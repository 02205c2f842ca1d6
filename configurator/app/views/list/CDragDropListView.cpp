#include "configurator/app/views/list/CDragDropListView.h"

#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/views/dragdrop/CDragSource.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {

// The list control, handing a virtual list's cells to its view.
class CDragDropListView::CListCtrl : public wxListCtrl {
public:
    CListCtrl(CDragDropListView& view, long style)
        : wxListCtrl(&view, wxID_ANY, wxDefaultPosition, wxDefaultSize, style), m_view(view)
    {
    }

    wxString OnGetItemText(long row, long column) const override { return m_view.GetVirtualItemText(row, column); }
    int OnGetItemImage(long row) const override { return m_view.GetVirtualItemImage(row); }
    wxItemAttr* OnGetItemAttr(long row) const override
    {
        if (row == m_view.m_dropHighlight) return &m_view.m_highlightAttr;
        wxItemAttr* look = m_view.GetVirtualItemAttr(row);
        if (row != m_view.GetHotRow()) return look;
        // Hot: the row's own look, underlined in the hot-track colour.
        m_view.m_hotAttr = look ? *look : wxItemAttr();
        m_view.m_hotAttr.SetFont(GetFont().Underlined());
        m_view.m_hotAttr.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT));
        return &m_view.m_hotAttr;
    }
    bool OnGetItemIsChecked(long row) const override { return m_view.GetVirtualItemChecked(row); }

private:
    CDragDropListView& m_view;
};

CDragDropListView::CDragDropListView(wxWindow* parent, configdoc::COPCDocument& document, std::string viewClass,
                                     long listStyle)
    : CPaneView(parent, document, std::move(viewClass)), m_list(new CListCtrl(*this, listStyle))
{
    m_highlightAttr.SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    m_highlightAttr.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_list, 1, wxEXPAND);
    SetSizer(sizer);

    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { SelectAll(); }, WxId(ID_EDIT_SELECT_ALL));
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Enable(m_list->GetItemCount() > 0); },
        WxId(ID_EDIT_SELECT_ALL));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { InvertSelection(); }, WxId(ID_EDIT_INVERT_SELECTION));
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Enable(GetSelectedCount() > 0); },
        WxId(ID_EDIT_INVERT_SELECTION));
    // What may change the selection: the list's events for single rows,
    // and the keys and buttons that select ranges without events (once
    // they arrive and again once the list has acted on them).
    auto changed = [this](auto& event) {
        SelectionChanged();
        event.Skip();
    };
    for (const auto& type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED, wxEVT_LIST_ITEM_FOCUSED,
                             wxEVT_LIST_DELETE_ITEM, wxEVT_LIST_DELETE_ALL_ITEMS, wxEVT_LIST_INSERT_ITEM})
        m_list->Bind(type, [changed](wxListEvent& event) { changed(event); });
    auto input = [this, changed](auto& event) {
        changed(event);
        CallAfter([this] { SelectionChanged(); });
    };
    for (const auto& type : {wxEVT_KEY_DOWN, wxEVT_CHAR})
        m_list->Bind(type, [input](wxKeyEvent& event) { input(event); });
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP})
        m_list->Bind(type, [input](wxMouseEvent& event) { input(event); });
    // The drop menu's commands are always there to choose.
    for (UINT id : {ID_DROP_MOVE, ID_DROP_COPY, ID_DROP_CANCEL})
        Bind(
            wxEVT_UPDATE_UI, [](wxUpdateUIEvent& event) { event.Enable(true); }, WxId(id));

    // Rows are named by their position + 1: the hot row is the one under
    // the pointer, whatever item a sort puts there.
    m_hover = std::make_unique<CHoverSelection>(
        GetRowsWindow(),
        CHoverSelection::CCallbacks{
            [this](const wxPoint& point) {
                return wxUIntPtr(HitTestRow(m_list->ScreenToClient(GetRowsWindow().ClientToScreen(point))) + 1);
            },
            [this](wxUIntPtr key, bool hot) { MarkHot(long(key) - 1, hot); },
            [this](wxUIntPtr key) { return CanHoverSelect(long(key) - 1); },
            [this](wxUIntPtr key) { HoverSelect(long(key) - 1); }});
    ApplyHoverOptions();
}

CDragDropListView::~CDragDropListView()
{
    m_hover.reset();
    // The list tells its handlers of its rows as it goes: it goes while this
    // view is still whole.
    m_list->Destroy();
}

wxWindow& CDragDropListView::GetRowsWindow() const
{
    // The list scrolls the window it draws its rows in.
    wxWindow* rows = m_list->GetTargetWindow();
    return rows ? *rows : *m_list;
}

long CDragDropListView::FindItemByData(wxUIntPtr data) const
{
    if (m_list->IsVirtual()) return -1;
    return m_list->FindItem(-1, data);
}

unsigned long CDragDropListView::SelectionStamp() const
{
    // A virtual list drops the selection of rows beyond a new count silently.
    if (const int count = m_list->GetItemCount(); count != m_stampedCount) {
        m_stampedCount = count;
        ++m_selectionStamp;
    }
    return m_selectionStamp;
}

const CDragDropListView::CSelectionFacts& CDragDropListView::SelectionFacts() const
{
    const unsigned long stamp = SelectionStamp();
    if (m_facts.stamp == stamp) return m_facts;
    m_facts.stamp = stamp;
    m_facts.selected = m_list->GetSelectedItemCount();
    m_facts.focused = -1;
    if (m_facts.selected > 0) {
        const long focused = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        m_facts.focused = focused >= 0 && m_list->GetItemState(focused, wxLIST_STATE_SELECTED)
                              ? focused
                              : m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    }
    return m_facts;
}

int CDragDropListView::GetSelectedCount() const
{
    return SelectionFacts().selected;
}

long CDragDropListView::GetFocusedSelection() const
{
    return SelectionFacts().focused;
}

long CDragDropListView::HitTestRow(const wxPoint& point) const
{
    // The rows' window lies below the header.
    const wxPoint rows = GetRowsWindow().ScreenToClient(m_list->ClientToScreen(point));
    int flags = 0;
    const long row = m_list->HitTest(rows, flags);
    return (flags & wxLIST_HITTEST_ONITEM) ? row : -1;
}

void CDragDropListView::SetDropHighlight(long row)
{
    if (row == m_dropHighlight) return;
    if (row >= m_list->GetItemCount()) row = -1;
    const long old = m_dropHighlight;
    m_dropHighlight = row;
    if (old != -1) ShowDropHighlight(old, false);
    if (row != -1) ShowDropHighlight(row, true);
    m_list->Update();
}

void CDragDropListView::ShowDropHighlight(long row, bool on)
{
    if (row >= m_list->GetItemCount()) return;
    if (m_list->IsVirtual()) {
        m_list->RefreshItem(row);
        return;
    }
    // The highlight lies over the row's own text colour (the cut rows').
    // (The list keeps a row's colour until another is set.)
    m_list->SetItemBackgroundColour(row, on ? m_highlightAttr.GetBackgroundColour() : m_list->GetBackgroundColour());
}

void CDragDropListView::ApplyHoverOptions()
{
    const configdb::CSettingsOpt& settings = configdb::GetSettingsOptions();
    m_hover->Configure(settings.m_EnableHoverSelection != 0, settings.m_HoverTime);
}

void CDragDropListView::MarkHot(long row, bool hot)
{
    if (row < 0 || row >= m_list->GetItemCount()) return;
    if (m_list->IsVirtual()) {
        // The look is asked for when the row is drawn (OnGetItemAttr).
        m_list->RefreshItem(row);
        return;
    }
    if (!hot) {
        RestoreRowLook(row);
        return;
    }
    m_list->SetItemFont(row, m_list->GetFont().Underlined());
    m_list->SetItemTextColour(row, wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT));
}

void CDragDropListView::RestoreRowLook(long row)
{
    m_list->SetItemFont(row, m_list->GetFont());
    m_list->SetItemTextColour(row, m_list->GetTextColour());
}

bool CDragDropListView::CanHoverSelect(long row) const
{
    // Not while the user renames, drags or is asked something, nor for the
    // row that alone is selected already.
    const wxWindow* frame = wxGetTopLevelParent(const_cast<CDragDropListView*>(this));
    if (row < 0 || row >= m_list->GetItemCount() || GetLocalDrag() != nullptr || m_list->GetEditControl() != nullptr ||
        (frame != nullptr && !frame->IsEnabled()))
        return false;
    return m_list->GetSelectedItemCount() != 1 || m_list->GetItemState(row, wxLIST_STATE_SELECTED) == 0;
}

void CDragDropListView::HoverSelect(long row)
{
    // As a click selects: this row alone, with the focus.
    m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    SelectionChanged();
}

void CDragDropListView::SelectAll()
{
    wxBusyCursor wait;
    if (m_list->GetItemCount() > 0) m_list->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    SelectionChanged();
}

void CDragDropListView::InvertSelection()
{
    wxBusyCursor wait;
    for (long row = 0; row < m_list->GetItemCount(); ++row) {
        const bool selected = m_list->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
        m_list->SetItemState(row, selected ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    SelectionChanged();
}

DWORD CDragDropListView::OnDragEnter(IDataObject*, DWORD, const wxPoint&)
{
    ResetScroll();
    return DROPEFFECT_NONE;
}

DWORD CDragDropListView::OnDragOver(IDataObject*, DWORD, const wxPoint& point)
{
    SetDropHighlight(HitTestRow(point));
    return DROPEFFECT_NONE;
}

void CDragDropListView::OnDragLeave()
{
    SetDropHighlight(-1);
}

bool CDragDropListView::GetScrollInfo(int bar, int& minimum, int& maximum, int& limit, int& position)
{
    const int orient = bar == BAR_HORZ ? wxHORIZONTAL : wxVERTICAL;
    minimum = 0;
    maximum = m_list->GetScrollRange(orient);
    limit = maximum - m_list->GetScrollThumb(orient);
    position = m_list->GetScrollPos(orient);
    return maximum > 0;
}

void CDragDropListView::ScrollLine(int bar, int, int position)
{
    int x = 0;
    int y = 0;
    m_list->GetViewStart(&x, &y);
    if (bar == BAR_HORZ)
        x = position;
    else
        y = position;
    m_list->Scroll(x, y);
    m_list->Update();
}

} // namespace configapp
