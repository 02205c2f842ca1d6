/*
 * Connects a virtual list control to the monitor list model, which holds the rows. Painting pulls:
 * the list asks for text, check state and picture by row number, and the answers come from the
 * model at that moment. Changes push: timer ticks, document hints, check clicks and menu commands
 * go to the model, which calls back through the window interface to set the row count or repaint
 * single cells. The list can briefly disagree with the model about the number of rows, so row
 * numbers are checked before use. OnInitialUpdate has to run before values appear, since it starts
 * the timer and creates the columns.
 */
#include "configurator/app/views/monitor/COPCMonitorView.h"

#include <algorithm>

#include <wx/menu.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/common/MenuTable.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/monitor/CMonitorValueTexts.h"
#include "platform/win/WinTime.h"

namespace configapp {

namespace {

constexpr int kTimerId = 1;

} // namespace

COPCMonitorView::COPCMonitorView(wxWindow* parent, configdoc::COPCDocument& document, std::string viewClass)
    : CDragDropListView(parent, document, std::move(viewClass), wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES),
      m_model(
          std::make_unique<configmonitor::CMonitorListModel>(document, static_cast<IMonitorListWindow&>(*this), this)),
      m_timer(this, kTimerId)
{
    GetList().EnableCheckBoxes(true);
    // The list takes ownership of the image list, hence the release. Without pictures the rows are
    // still shown.
    if (std::unique_ptr<wxImageList> pictures = CreateItemImageList(document.GetBitmaps(), false))
        GetList().AssignImageList(pictures.release(), wxIMAGE_LIST_SMALL);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { m_model->OnTimer(GetTickCount()); }, kTimerId);
    GetList().Bind(wxEVT_LIST_ITEM_CHECKED, &COPCMonitorView::OnCheckEvent, this);
    GetList().Bind(wxEVT_LIST_ITEM_UNCHECKED, &COPCMonitorView::OnCheckEvent, this);
    GetList().Bind(wxEVT_LIST_COL_END_DRAG, &COPCMonitorView::OnColumnDragged, this);
    Bind(wxEVT_CONTEXT_MENU, &COPCMonitorView::OnContextMenu, this);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { SetSelectedMonitorState(true); }, WxId(ID_ENABLE_MONITORING));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { SetSelectedMonitorState(false); }, WxId(ID_DISABLE_MONITORING));
}

COPCMonitorView::~COPCMonitorView()
{
    // Ends the ticks before the members are destroyed, as the timer's handler uses the model.
    m_timer.Stop();
}

void COPCMonitorView::OnInitialUpdate()
{
    // One tick count serves both model calls, so they work from the same moment. The columns exist
    // before the level is shown, so its rows have cells to be painted in.
    configuiseam::CWaitCursor wait;
    const DWORD now = GetTickCount();
    m_model->OnInitialUpdate(now);
    m_timer.Start(kTimerMs);
    InsertColumns();
    // What the initial update hint does: the current item's level.
    m_model->ShowLevel(nullptr, false, now);
}

void COPCMonitorView::InsertColumns()
{
    GetList().DeleteAllColumns();
    // The time stamp shows to its milliseconds: its column is at least as
    // wide as the widest time of day of a two-digit date in this font.
    FILETIME late{};
    // 28 December 2028, 23:58:58.888. The conversion ignores the fourth number's neighbour before
    // it, the day of the week (3).
    SYSTEMTIME sample{2028, 12, 3, 28, 23, 58, 58, 888};
    SystemTimeToFileTime(&sample, &late);
    const int timestampWidth =
        GetList().GetTextExtent(wxString::FromUTF8(configmonitor::CMonitorValueTexts().FormatTimestamp(late))).x + 16;
    for (int column = 0; column < configmonitor::MONITOR_COLUMNS; ++column) {
        int width = configmonitor::GetMonitorColumnWidth(column);
        // The model's width is a minimum here: with a configured 120 and a sample text of 150
        // pixels, the column gets 150 + 16 = 166.
        if (column == configmonitor::MONITOR_COL_TIMESTAMP) width = std::max(width, timestampWidth);
        GetList().AppendColumn(
            wxString::FromUTF8(configuiseam::LoadConfigString(configmonitor::GetMonitorColumnHeader(column))),
            wxLIST_FORMAT_LEFT, width);
    }
}

void COPCMonitorView::OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, configdb::CTagItem* item,
                               const configdoc::CDAColVisChanged*)
{
    // The hover settings belong to the list, so they are applied here; the model still receives
    // this hint like the others.
    if (hint == configdoc::EUpdateHint::Options) ApplyHoverOptions();
    m_model->OnUpdate(hint, item, GetTickCount());
}

wxString COPCMonitorView::GetVirtualItemText(long row, long column) const
{
    if (row < 0 || size_t(row) >= m_model->GetRowCount()) return wxString();
    return wxString::FromUTF8(m_model->GetCellText(size_t(row), int(column)));
}

bool COPCMonitorView::GetVirtualItemChecked(long row) const
{
    return row >= 0 && size_t(row) < m_model->GetRowCount() && m_model->GetRow(size_t(row)).checked;
}

int COPCMonitorView::GetVirtualItemImage(long row) const
{
    // -1 tells the list to draw no picture.
    configdb::CTagItem* item = row >= 0 ? m_model->GetRowItem(size_t(row)) : nullptr;
    return item ? ItemImageIndex(GetDocument(), item) : -1;
}

wxSize COPCMonitorView::GetContentSize() const
{
    wxListCtrl& list = GetList();
    wxRect row;
    if (list.GetItemCount() == 0 || !list.GetItemRect(0, row)) return wxSize();
    // What is not the rows: the header, the frame and a horizontal scroll bar.
    wxWindow& rows = GetRowsWindow();
    // For example, a view 200 high whose rows' window is 160 high has 40 around the rows. With the
    // first row at 0 and five rows of 20, the result is 40 + 0 + 100 = 140.
    const int around = GetSize().y - rows.GetClientSize().y;
    const int firstTop = rows.ScreenToClient(list.ClientToScreen(row.GetPosition())).y;
    return wxSize(GetSize().x, around + firstTop + int(list.GetItemCount()) * row.height);
}

std::vector<size_t> COPCMonitorView::GetSelectedRows() const
{
    std::vector<size_t> rows;
    // The search begins after the given row, so -1 includes row 0, and it returns -1 when no
    // selected row is left.
    for (long row = -1; (row = GetList().GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
        if (size_t(row) < m_model->GetRowCount()) rows.push_back(size_t(row));
    return rows;
}

void COPCMonitorView::SetSelectedMonitorState(bool checked)
{
    m_model->SetSelectedMonitorState(GetSelectedRows(), checked);
}

void COPCMonitorView::OnCheckEvent(wxListEvent& event)
{
    // The list shows the model's state: a refused change is painted back.
    const long row = event.GetIndex();
    if (row < 0 || size_t(row) >= m_model->GetRowCount()) return;
    // Both check events arrive here, and the event type tells which state the user wants.
    if (configdb::CTagItem* item = m_model->GetRowItem(size_t(row)))
        m_model->SetRowCheck(item, event.GetEventType() == wxEVT_LIST_ITEM_CHECKED);
    GetList().RefreshItem(row);
}

void COPCMonitorView::OnContextMenu(wxContextMenuEvent& event)
{
    if (GetList().GetSelectedItemCount() == 0) return;
    wxPoint point = event.GetPosition();
    if (point == wxDefaultPosition) {
        // From the keyboard: at the focused selected row.
        const long row = GetFocusedSelection();
        if (row < 0) return;
        // Scrolls first, so that the rectangle read next lies in the visible part of the list.
        GetList().EnsureVisible(row);
        wxRect rect;
        if (!GetList().GetItemRect(row, rect, wxLIST_RECT_ICON)) return;
        point = GetList().ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
    }
    wxMenu menu;
    for (const MENU_LINE& line : MonitorMenuTable()) {
        if (line.id == 0)
            menu.AppendSeparator();
        else
            menu.Append(WxId(line.id), wxString::FromUTF8(line.caption));
    }
    // The position is in screen coordinates until here, while PopupMenu expects the view's own. A
    // chosen command reaches the menu handlers bound in the constructor.
    PopupMenu(&menu, ScreenToClient(point));
}

void COPCMonitorView::OnColumnDragged(wxListEvent& event)
{
    event.Skip();
    // The width is the list's once the drag has ended.
    CallAfter([this] {
        auto& position = configdb::GetPositionOptions();
        // The order must match the column numbers, as the loop uses one index for both. A new
        // column needs its entry here, or its pointer stays null.
        int* widths[configmonitor::MONITOR_COLUMNS] = {&position.m_ItemIDWidth,     &position.m_ValueWidth,
                                                       &position.m_TimestampWidth,  &position.m_QualityWidth,
                                                       &position.m_SubQualityWidth, &position.m_LimitBFWidth};
        for (int column = 0; column < configmonitor::MONITOR_COLUMNS && column < GetList().GetColumnCount(); ++column)
            *widths[column] = GetList().GetColumnWidth(column);
    });
}

// ---- What the model asks of the window ----

void COPCMonitorView::OnRowsChanged()
{
    const long count = long(m_model->GetRowCount());
    // With an equal count the selection stays, even if the rows' contents differ. Item -1
    // addresses all rows at once.
    if (GetList().GetItemCount() != count) {
        // Rows moved: a selection by position would point elsewhere.
        if (GetList().GetItemCount() > 0) GetList().SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        GetList().SetItemCount(count);
    }
    GetList().Refresh(false);
}

void COPCMonitorView::SetRedraw(bool on)
{
    if (!on) {
        GetList().Freeze();
        return;
    }
    // Freezes nest, so each one needs its own thaw; the check keeps a call without a preceding
    // freeze from thawing.
    if (GetList().IsFrozen()) GetList().Thaw();
    GetList().Refresh();
}

int COPCMonitorView::GetTopIndex() const
{
    return int(GetList().GetTopItem());
}

int COPCMonitorView::GetCountPerPage() const
{
    return GetList().GetCountPerPage();
}

void COPCMonitorView::RefreshCells(int row, configmonitor::MonitorColumns columns)
{
    // The model may already have rows that the list has not been told of.
    if (row >= GetList().GetItemCount()) return;
    for (int column = 0; column < configmonitor::MONITOR_COLUMNS; ++column) {
        wxRect cell;
        // Bit n of the mask stands for column n: a mask of 10 (binary 1010) repaints columns 1 and
        // 3.
        if (!(columns & (1u << column)) || !GetList().GetSubItemRect(row, column, cell)) continue;
        // The cell in the rows' window, which lies below the header.
        cell.SetPosition(GetRowsWindow().ScreenToClient(GetList().ClientToScreen(cell.GetPosition())));
        GetRowsWindow().RefreshRect(cell, false);
    }
}

void COPCMonitorView::UpdateWindow()
{
    // Paints the invalidated cells at once instead of waiting for the event loop.
    GetRowsWindow().Update();
}

CMonitorView::CMonitorView(wxWindow* parent, configdoc::COPCDocument& document)
    : COPCMonitorView(parent, document, kMonitorViewClass)
{
}

} // namespace configapp
