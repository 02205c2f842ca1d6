/*
 * Shows the children of one tree level as rows, keeping just their handles in m_rows and looking
 * the items up again when they are needed. SetCurrentLevel chooses the columns by table, has
 * FillLevel collect and sort the handles, then restores a remembered selection and fits the
 * widths. OnUpdate brings document changes in, patching single rows or dropping them all. In the
 * details mode the control is virtual and asks for texts as it paints; in the other modes it holds
 * items, so row changes take two paths. Row numbers index both m_rows and the control, so the two
 * must keep the same order.
 */
#include "configurator/app/views/list/COPCListView.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include <wx/settings.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/views/dragdrop/CDropTarget.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ValueTypes.h"

namespace configapp {

using configdb::CDataAccessBase;
using configdb::CTagItem;
using configdb::CTagLevel;

namespace {

// The index is the mode number kept in m_ListViewStyle. GetListMode searches the table the other
// way round, which works because the four styles are separate bits.
constexpr long kModeStyles[4] = {wxLC_ICON, wxLC_REPORT, wxLC_SMALL_ICON, wxLC_LIST};
constexpr int kReportMode = 1;
// Rows measured at each end of a level when columns are fitted.
constexpr long kFitSampleRows = 200;
constexpr int kMaxFittedWidth = 360;
// Room beside a caption for the header's margins and sort arrow, and
// beside a cell's text for its margins.
constexpr int kHeaderPadding = 40;
constexpr int kCellPadding = 32;
// A cell shows at most this many characters of its text.
constexpr size_t kMaxCellCharacters = 256;

// The details are a virtual list; the list control lays out the icons and
// the list itself, which needs its items.
long ModeStyle(int mode)
{
    // The mask keeps the index within the table whatever number comes in: 5 gives 1, the details.
    return kModeStyles[mode & 3] | (mode == kReportMode ? wxLC_VIRTUAL : 0);
}

long ListStyle()
{
    // A free function, because its result is an argument to the base class constructor, which runs
    // before this view has members to use.
    return wxLC_EDIT_LABELS | wxLC_AUTOARRANGE | ModeStyle(int(configdb::GetSettingsOptions().m_ListViewStyle & 3));
}

wxString CellText(const std::string& text)
{
    wxString cell = wxString::FromUTF8(text);
    // The ellipsis counts towards the limit: a text of 300 characters becomes its first 255 and
    // the ellipsis, 256 together. A text of exactly 256 stays whole.
    if (cell.length() > kMaxCellCharacters) cell = cell.Left(kMaxCellCharacters - 1) + wxUniChar(0x2026);
    return cell;
}

// The number of the table whose columns a row of the table shows (a clone
// shows its master's).
size_t TableNumber(configdoc::COPCDocument& document, const CDataAccessBase* table)
{
    if (table && table->IsClone()) table = table->GetMaster();
    const auto& list = document.GetTablesDef().GetTableList();
    // A table that is not in the list, a null one included, gives the size of the list, one more
    // than the last valid number.
    return size_t(std::find(list.begin(), list.end(), table) - list.begin());
}

} // namespace

COPCListView::COPCListView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass)
    : CDragDropListView(parent, document, viewClass, ListStyle())
{
    // Set up once here because GetVirtualItemAttr hands out this member's address, so it has to
    // live as long as the rows are drawn.
    m_dimmedAttr.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    BindEvents();
    BindCommands();
    // The list's drop target is its rows' window's: points arrive in that
    // window, below the header.
    CDropTarget::Attach(GetRowsWindow(), m_dropAdapter, *this);
}

COPCListView::~COPCListView()
{
    m_editingKeys.End();
    // The widths are read from the list control, which the base class destroys in its own
    // destructor, so they have to be saved here.
    SaveColumns();
    m_insertMenu.UnregisterAll();
    m_columnMenu.UnregisterAll();
}

int COPCListView::GetListMode() const
{
    // The control's style flags are the one record of the mode in force; the stored option may lag
    // behind until SaveColumns or SetListMode writes it.
    const long style = GetList().GetWindowStyleFlag();
    for (int mode = 0; mode < 4; ++mode)
        if (style & kModeStyles[mode]) return mode;
    return 1;
}

void COPCListView::SetListMode(int mode)
{
    if (mode < 0 || mode > 3 || mode == GetListMode()) return;
    SaveColumns();
    // Kept aside because emptying the list below also clears m_shownLevel, and the same level is
    // to be filled again at the end.
    CTagItem* shown = m_shownLevel;
    // The rows and columns are made again in the new mode.
    SetCurrentLevel(nullptr, false);
    // The old mode's bit and the virtual flag must go before the new ones come. With two mode bits
    // set, GetListMode would answer with whichever stands first in its table.
    const long style = GetList().GetWindowStyleFlag() & ~(wxLC_MASK_TYPE | wxLC_VIRTUAL);
    GetList().SetWindowStyleFlag(style | ModeStyle(mode));
    // The header comes and goes with the details.
    GetList().SendSizeEvent();
    GetList().Refresh();
    // Written after the list was emptied, since SaveColumns stores the mode it finds in the
    // control, which was still the old one then.
    configdb::GetSettingsOptions().m_ListViewStyle = DWORD(mode);
    if (shown) SetCurrentLevel(shown, false);
}

// ---- Document ----

CTagItem* COPCListView::FindItem(DWORD handle) const
{
    return handle ? GetDocument().GetDatabase().FindItem(handle) : nullptr;
}

CTagItem* COPCListView::ItemOfRow(long row) const
{
    return FindItem(GetRowHandle(row));
}

DWORD COPCListView::GetRowHandle(long row) const
{
    // Zero stands for no row. FindItem turns it into a null item, so ItemOfRow can be asked about
    // -1 or a row past the end.
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)] : 0;
}

long COPCListView::FindItemByData(wxUIntPtr data) const
{
    // A plain scan of the handles is quick even for a long level, and the
    // rows need no index kept through every change.
    const auto found = std::find(m_rows.begin(), m_rows.end(), DWORD(data));
    return found == m_rows.end() ? -1 : long(found - m_rows.begin());
}

void COPCListView::OnInitialUpdate()
{
    configdoc::COPCDocument& document = GetDocument();
    if (document.IsConnected()) document.EnsureColumnDefinitions();
    // The level may be on show already, since the show event fills the list too. Two nulls also
    // match: no current item and nothing shown needs no work.
    if (FindItem(document.GetCurrentItem()) == m_shownLevel) return;
    // Dropping the columns as well makes SetColumnsFor build them anew, where it would otherwise
    // keep those of a view with the same name.
    ResetList();
    SetCurrentLevel(nullptr, true);
}

void COPCListView::OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, CTagItem* item,
                            const configdoc::CDAColVisChanged* column)
{
    configdoc::COPCDocument& document = GetDocument();
    // A change of the document may change what the selected items allow.
    SelectionChanged();
    switch (hint) {
    case configdoc::EUpdateHint::TreeFreed:
        // The tree is made anew: the selection follows its items' names
        // when the level of the same path is shown again.
        // (The level shown is asked only while it is the current item: one
        // deleted meanwhile is gone.)
        if (CTagItem* current = FindItem(document.GetCurrentItem()); current && current == m_shownLevel) {
            // Path and selection are taken before ResetList, which empties the rows they are read
            // from.
            document.GetItemPath(m_reloadedPath, current);
            m_reloadMemo = RememberSelection();
        }
        ResetList();
        break;
    case configdoc::EUpdateHint::PanesRearranged:
        // A hidden pane is left alone here; its show event fills it from the current item.
        if (IsShown()) SetCurrentLevel(item, true);
        break;
    case configdoc::EUpdateHint::Inserted:
        // The current item is checked for null first, because an item without a parent would
        // otherwise match a document without a current item.
        if (item && FindItem(document.GetCurrentItem()) != nullptr &&
            FindItem(document.GetCurrentItem()) == item->GetParent())
            AddItemRow(item);
        break;
    case configdoc::EUpdateHint::Stored:
        // Within a batch the row is redrawn but the sort is put off to BatchEnds, so storing 500
        // items costs one sort and not 500.
        if (item && m_shownLevel && m_shownLevel == item->GetParent()) UpdateItemRow(item, !m_redrawEnabled);
        break;
    case configdoc::EUpdateHint::Removed:
        if (item) RemoveItemRow(item);
        break;
    case configdoc::EUpdateHint::SortChanged: ApplyStoredSort(); break;
    case configdoc::EUpdateHint::ColumnVisibility:
        if (column) OnColumnVisibilityChanged(*column);
        break;
    case configdoc::EUpdateHint::Language:
        RefreshColumnCaptions();
        m_textsHandle = 0;
        GetList().Refresh();
        break;
    case configdoc::EUpdateHint::EditState:
        if (item) ShowEditState(item);
        break;
    case configdoc::EUpdateHint::Options: ApplyHoverOptions(); break;
    case configdoc::EUpdateHint::CutMark:
        if (item) ShowCutState(item);
        break;
    case configdoc::EUpdateHint::SubtreeReloaded:
        if (item && item == m_shownLevel) {
            // The level's items are made anew: the selection follows their names.
            m_reloadedLevel = item->GetHandle();
            m_reloadMemo = RememberSelection();
            ClearRows();
            // Without this, SetCurrentLevel would take the same item for the level already on show
            // and return before filling it.
            m_shownLevel = nullptr;
        }
        break;
    case configdoc::EUpdateHint::BatchBegins:
        // The flag keeps Freeze and Thaw in pairs: a second BatchBegins does not freeze again, and
        // a BatchEnds without a beginning does not thaw.
        if (m_redrawEnabled) GetList().Freeze();
        m_redrawEnabled = false;
        m_sortPending = false;
        break;
    case configdoc::EUpdateHint::BatchEnds:
        if (!m_redrawEnabled) GetList().Thaw();
        GetList().Refresh();
        m_redrawEnabled = true;
        if (m_sortPending) {
            m_sortPending = false;
            ApplyStoredSort();
        }
        break;
    default: break;
    }
}

void COPCListView::ResetList()
{
    // Saving needs the view name, the column keys and the control's columns, which the next steps
    // clear.
    SaveColumns();
    ClearRows();
    DeleteAllColumns();
    m_viewName.clear();
    m_shownLevel = nullptr;
}

bool COPCListView::SetCurrentLevel(CTagItem* item, bool useCurrent)
{
    // A null item has two meanings: with useCurrent it stands for the document's current item,
    // without it the list is emptied. An empty document ends in the same clearing branch.
    if (item == nullptr && useCurrent) item = FindItem(GetDocument().GetCurrentItem());
    if (item == nullptr) {
        if (!m_viewName.empty()) SaveColumns();
        m_viewName.clear();
        ClearRows();
        DeleteAllColumns();
        m_shownLevel = nullptr;
        return true;
    }
    if (item == m_shownLevel) return true;
    if (item->GetTable() == nullptr || !SetColumnsFor(item->GetTable()->GetOwnName())) return false;
    ClearRows();
    // An item for which no level is found counts as shown with no rows.
    if (CTagLevel* level = GetDocument().GetDatabase().FindLevel(item->GetHandle()))
        if (!FillLevel(level)) return false;
    m_shownLevel = item;
    std::string path;
    if (!m_reloadedPath.empty()) GetDocument().GetItemPath(path, item);
    // After a subtree reload the level is known by its handle, after a reload of the whole tree by
    // its path. The rows are matched by name in both cases, because the items were made anew.
    if ((m_reloadedLevel != 0 && m_reloadedLevel == item->GetHandle()) || (!path.empty() && path == m_reloadedPath))
        RestoreSelection(m_reloadMemo, true);
    // The memo serves the first level filled after the reload, matching or not. Kept longer, it
    // could bring an old selection back on a much later visit.
    m_reloadedLevel = 0;
    m_reloadedPath.clear();
    m_reloadMemo = {};
    // Comes last because the widths are measured from the rows just filled.
    FitColumnWidths();
    return true;
}

// ---- Columns ----

std::vector<UINT> COPCListView::DisplayOrder(const std::string& viewName) const
{
    auto& definitions = GetDocument().GetColumnDefinitions();
    const std::vector<UINT>* keys = definitions.GetKeys(viewName);
    if (keys == nullptr) return {};
    std::vector<UINT> shown;
    for (size_t i = 0; i < keys->size(); ++i) {
        bool visible = false;
        // The first column is shown whatever its stored visibility says, as it carries the item's
        // name.
        if (i == 0 || (definitions.GetVisible(viewName, (*keys)[i], visible) && visible)) shown.push_back((*keys)[i]);
    }
    // Stored orders come from the registry: any that is negative, beyond
    // the set or repeated makes the whole set take its definition order.
    std::vector<std::pair<int, UINT>> ordered;
    std::set<int> seen;
    for (UINT key : shown) {
        int order = 0;
        // With three keys A, B and C, the orders 2, 0 and 1 give B, C, A. The orders 0, 1 and 1
        // repeat a place, so the result is A, B, C. Hidden columns may leave gaps: 0 and 2 for two
        // shown columns are accepted.
        if (!definitions.GetOrder(viewName, key, order) || order < 0 || size_t(order) >= keys->size() ||
            !seen.insert(order).second)
            return shown;
        ordered.emplace_back(order, key);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    shown.clear();
    for (const auto& [order, key] : ordered) shown.push_back(key);
    return shown;
}

bool COPCListView::SetColumnsFor(const std::string& viewName)
{
    auto& definitions = GetDocument().GetColumnDefinitions();
    if (definitions.GetColumns(viewName) == nullptr) return false;
    if (!m_viewName.empty() && !definitions.ViewNamesDiffer(m_viewName, viewName)) return true;
    SaveColumns();
    DeleteAllColumns();
    const std::vector<UINT> order = DisplayOrder(viewName);
    // Changed between the two halves: SaveColumns above still needs the old name, and InsertColumn
    // below reads the widths under the new one.
    m_viewName = viewName;
    for (UINT key : order)
        if (!InsertColumn(int(m_columnKeys.size()), key)) return false;
    return true;
}

bool COPCListView::InsertColumn(int index, UINT key)
{
    auto& definitions = GetDocument().GetColumnDefinitions();
    const int width = definitions.GetWidth(m_viewName, key);
    const int alignment = definitions.GetAlignment(m_viewName, key) == 1 ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT;
    const wxString caption = wxString::FromUTF8(configuiseam::LoadConfigString(key));
    // The list control has columns in the details only; the keys are kept
    // in every mode.
    if (GetListMode() == 1 &&
        GetList().InsertColumn(index, caption, alignment,
                               width > 0 ? width : GetList().GetTextExtent(caption).x + kHeaderPadding) < 0)
        return false;
    // Recorded once the control has accepted the column, so that a key and its column share one
    // index. SaveColumns, RowTexts and the header clicks all rely on that.
    m_columnKeys.insert(m_columnKeys.begin() + index, key);
    return true;
}

int COPCListView::GetColumnIndex(UINT key) const
{
    const auto found = std::find(m_columnKeys.begin(), m_columnKeys.end(), key);
    return found == m_columnKeys.end() ? -1 : int(found - m_columnKeys.begin());
}

bool COPCListView::ShowColumn(UINT key)
{
    if (GetColumnIndex(key) >= 0) return true;
    const std::vector<UINT>* keys = GetDocument().GetColumnDefinitions().GetKeys(m_viewName);
    if (keys == nullptr || std::find(keys->begin(), keys->end(), key) == keys->end()) return false;
    // After the shown column that comes before it in the definitions.
    int index = 0;
    // With the definitions A, B, C, D and only A and D shown, showing C sets the index to 1 at A,
    // passes over the hidden B and stops, so C lands between A and D. With no shown column before
    // it, the index stays 0.
    for (UINT other : *keys) {
        if (other == key) break;
        if (const int shown = GetColumnIndex(other); shown >= 0) index = shown + 1;
    }
    if (!InsertColumn(index, key)) return false;
    // The kept texts have one entry per column and no longer fit the new set.
    m_textsHandle = 0;
    FitColumnWidths();
    return true;
}

bool COPCListView::OnColumnVisibilityChanged(const configdoc::CDAColVisChanged& change)
{
    if (change.visible) {
        if (!ShowColumn(change.key)) return false;
    } else if (const int index = GetColumnIndex(change.key); index > 0) {
        // Index 0 does not get here, so the name column cannot be hidden; -1, a column not on
        // show, is passed over too.
        if (GetListMode() == 1) GetList().DeleteColumn(index);
        m_columnKeys.erase(m_columnKeys.begin() + index);
        m_textsHandle = 0;
    }
    GetList().Refresh();
    // Also needed when the hidden column was the sorted one: ApplyStoredSort then falls back to
    // the first column.
    return ApplyStoredSort();
}

void COPCListView::DeleteAllColumns()
{
    m_columnKeys.clear();
    m_sortedKey = 0;
    GetList().RemoveSortIndicator();
    // The break matters: if the control refuses to delete a column, its count stays above zero and
    // the loop would not end.
    while (GetListMode() == 1 && GetList().GetColumnCount() > 0)
        if (!GetList().DeleteColumn(0)) break;
}

bool COPCListView::RefreshColumnCaptions()
{
    for (size_t index = 0; index < m_columnKeys.size() && GetListMode() == 1; ++index) {
        std::string caption;
        if (!configuiseam::LoadConfigString(m_columnKeys[index], caption)) return false;
        wxListItem column;
        // With the text alone in the mask, the column's width and alignment stay as they are.
        column.SetMask(wxLIST_MASK_TEXT);
        column.SetText(wxString::FromUTF8(caption));
        GetList().SetColumn(int(index), column);
    }
    return true;
}

void COPCListView::SaveColumns()
{
    if (m_viewName.empty()) return;
    configdb::GetSettingsOptions().m_ListViewStyle = DWORD(GetListMode());
    auto& definitions = GetDocument().GetColumnDefinitions();
    // The list shows the columns in their index order.
    const bool report = GetListMode() == 1;
    for (size_t index = 0; index < m_columnKeys.size(); ++index) {
        const UINT key = m_columnKeys[index];
        // A fitted width is made again next time; one the user set is kept.
        const auto fitted = m_fittedWidths.find(key);
        const int width = report ? GetList().GetColumnWidth(int(index)) : 0;
        // A column fitted to 180 and still 180 wide is not stored; one dragged to 220 is. Outside
        // the details there are no widths to read, so just the order is saved.
        if (report && (fitted == m_fittedWidths.end() || fitted->second != width))
            definitions.SetWidth(m_viewName, key, width);
        definitions.SetOrder(m_viewName, key, int(index));
    }
    m_fittedWidths.clear();
}

void COPCListView::FitColumnWidths()
{
    if (GetListMode() != kReportMode || m_viewName.empty()) return;
    auto& definitions = GetDocument().GetColumnDefinitions();
    configdoc::CListViewColumns* set = definitions.GetColumns(m_viewName);
    if (set == nullptr) return;
    wxListCtrl& list = GetList();
    // Which columns nobody resized: those still at their default width or
    // at the width fitted last.
    std::vector<int> widths(m_columnKeys.size(), -1);
    for (size_t index = 0; index < m_columnKeys.size(); ++index) {
        const configdoc::CListViewColumn* column = set->Find(m_columnKeys[index]);
        const auto fitted = m_fittedWidths.find(m_columnKeys[index]);
        // A column fitted before is compared with that width, one not fitted yet by its stored
        // width against its default. A column that fails the test keeps -1 in widths, and the
        // steps below leave it alone.
        const bool untouched = fitted != m_fittedWidths.end() ? list.GetColumnWidth(int(index)) == fitted->second
                                                              : column && column->width == column->defaultWidth;
        if (!untouched) continue;
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        list.GetColumn(int(index), header);
        widths[index] =
            std::max(column ? column->defaultWidth : 0, list.GetTextExtent(header.GetText()).x + kHeaderPadding);
    }
    if (std::all_of(widths.begin(), widths.end(), [](int width) { return width < 0; })) return;
    // A sample of the rows: both ends of the level and the rows in sight.
    const long count = long(m_rows.size());
    // A set, because the ranges overlap on short levels: with 300 rows the ends are 0 to 199 and
    // 100 to 299, and each row is still measured once.
    std::set<long> sample;
    for (long row = 0; row < std::min(count, kFitSampleRows); ++row) sample.insert(row);
    for (long row = std::max(0L, count - kFitSampleRows); row < count; ++row) sample.insert(row);
    const long top = std::max(0L, list.GetTopItem());
    for (long row = top; row < std::min(count, top + list.GetCountPerPage() + 1); ++row) sample.insert(row);
    for (long row : sample) {
        CTagItem* item = ItemOfRow(row);
        if (item == nullptr) continue;
        // The reference is to the one-row cache, so it holds until RowTexts is asked for another
        // item.
        const std::vector<wxString>& texts = RowTexts(item);
        for (size_t index = 0; index < widths.size() && index < texts.size(); ++index)
            if (widths[index] >= 0 && widths[index] < kMaxFittedWidth && !texts[index].empty())
                widths[index] = std::max(widths[index], list.GetTextExtent(texts[index]).x + kCellPadding);
    }
    for (size_t index = 0; index < widths.size(); ++index) {
        if (widths[index] < 0) continue;
        // A text 500 wide asks for 532 and is cut to 360. A default width above the limit still
        // holds: with a default of 400 the column gets 400.
        const int width = std::min(
            widths[index], std::max(kMaxFittedWidth,
                                    set->Find(m_columnKeys[index]) ? set->Find(m_columnKeys[index])->defaultWidth : 0));
        list.SetColumnWidth(int(index), width);
        // Read back and not taken from the variable, because later checks compare with
        // GetColumnWidth. If the control had settled on another width, the column would pass for
        // one the user resized.
        m_fittedWidths[m_columnKeys[index]] = list.GetColumnWidth(int(index));
    }
}

// ---- Rows ----

void COPCListView::ClearRows()
{
    SelectionChanged();
    m_rows.clear();
    m_textsHandle = 0;
    GetList().DeleteAllItems();
}

void COPCListView::SyncRows()
{
    // The pictures have to be in place before items that refer to them by index are inserted.
    EnsureImageLists();
    SelectionChanged();
    m_textsHandle = 0;
    wxListCtrl& list = GetList();
    if (IsVirtualList()) {
        list.SetItemCount(long(m_rows.size()));
        list.Refresh();
        return;
    }
    list.DeleteAllItems();
    // The position is the sole link between an inserted item and its handle, so each handle gets a
    // row, even one whose item is no longer found.
    for (size_t row = 0; row < m_rows.size(); ++row) {
        CTagItem* item = FindItem(m_rows[row]);
        std::string name;
        GetDocument().GetItemName(item, name, false);
        list.InsertItem(long(row), CellText(name), item ? RowImage(item) : -1);
        if (IsDimmed(item)) list.SetItemTextColour(long(row), m_dimmedAttr.GetTextColour());
    }
}

bool COPCListView::FillLevel(CTagLevel* level)
{
    if (!GetDocument().LoadLevelChildren(level)) return false;
    wxBusyCursor wait;
    wxWindowUpdateLocker noRedraw(&GetList());
    std::vector<DWORD> rows;
    rows.reserve(level->GetItems().size() + level->GetLevels().size());
    // Items come before sublevels. This order shows only when no sort is stored, as the sort below
    // rearranges the handles.
    for (const auto* children : {&level->GetItems(), &level->GetLevels()})
        for (const auto& child : *children)
            if ((child->GetTable() == nullptr || child->GetTable()->IsVisible()) && !IsItemFiltered(child.get()))
                rows.push_back(child->GetHandle());
    m_rows = std::move(rows);
    // Sorting already ends in SyncRows, so the direct call below is for the case where no sort
    // could be applied; the rows then appear in level order and the result is false.
    if (ApplyStoredSort()) return true;
    SyncRows();
    return false;
}

bool COPCListView::AddItemRow(CTagItem* item)
{
    const long row = long(m_rows.size());
    wxListCtrl& list = GetList();
    // The two kinds of list need opposite orders. Here the control goes first, so a refused insert
    // leaves m_rows untouched; a virtual list gets its new count after the handle is there, since
    // it may ask for the row at once.
    if (!IsVirtualList()) {
        std::string name;
        GetDocument().GetItemName(item, name, false);
        if (list.InsertItem(row, CellText(name), RowImage(item)) < 0) return false;
        if (IsDimmed(item)) list.SetItemTextColour(row, m_dimmedAttr.GetTextColour());
    }
    // The row goes to the end and is not sorted in; it finds its place at the next sort.
    m_rows.push_back(item->GetHandle());
    if (IsVirtualList()) list.SetItemCount(long(m_rows.size()));
    SelectionChanged();
    return true;
}

void COPCListView::RemoveRowAt(long row)
{
    // The row must exist. Its handle goes before the control's row, so that a virtual list
    // redrawing the rows below already finds them at their new positions.
    m_rows.erase(m_rows.begin() + row);
    m_textsHandle = 0;
    SelectionChanged();
    // A virtual list moves its selection up with the rows below.
    GetList().DeleteItem(row);
}

void COPCListView::RemoveRows(const std::unordered_set<DWORD>& handles)
{
    if (handles.empty()) return;
    if (!IsVirtualList()) {
        // From the end backwards, so that the rows still to be checked keep their numbers: of rows
        // 2 and 5, 5 goes first and 2 is still row 2.
        for (long row = long(m_rows.size()) - 1; row >= 0; --row)
            if (handles.count(m_rows[size_t(row)])) RemoveRowAt(row);
        return;
    }
    // A virtual list keeps its selection by position. Taking many handles out in one pass moves
    // the rest, so the selection is remembered by handle and set again afterwards.
    const CSelectionMemo memo = RememberSelection();
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(), [&](DWORD handle) { return handles.count(handle) != 0; }),
                 m_rows.end());
    SyncRows();
    RestoreSelection(memo, false);
}

const std::vector<wxString>& COPCListView::RowTexts(CTagItem* item) const
{
    // The control asks cell by cell, so without this a row of eight columns would be put together
    // eight times. Whatever changes a text or the columns has to set m_textsHandle to 0.
    if (m_textsHandle == item->GetHandle()) return m_texts;
    configdoc::COPCDocument& document = GetDocument();
    m_texts.assign(m_columnKeys.size(), wxString());
    std::string name;
    document.GetItemName(item, name, false);
    if (!m_texts.empty()) m_texts[0] = CellText(name);
    // The columns belong to the table of the parent, not of the item, because the rows of one
    // level may come from several tables. Without them just the name is filled in.
    configdoc::CListViewColumns* columns =
        item->GetParent() && item->GetParent()->GetTable()
            ? document.GetColumnDefinitions().GetColumns(item->GetParent()->GetTable()->GetOwnName())
            : nullptr;
    const size_t tableNumber = TableNumber(document, item->GetTable());
    // The table number picks the field this item's own table shows under the column. A negative
    // answer leaves the cell blank.
    for (size_t index = 1; index < m_columnKeys.size() && columns; ++index)
        if (const int column = columns->GetTableColumn(m_columnKeys[index], tableNumber); column >= 0)
            m_texts[index] = CellText(document.GetItemText(item, column));
    m_textsHandle = item->GetHandle();
    return m_texts;
}

wxString COPCListView::GetVirtualItemText(long row, long column) const
{
    CTagItem* item = ItemOfRow(row);
    if (item == nullptr || column < 0) return wxString();
    const std::vector<wxString>& texts = RowTexts(item);
    return size_t(column) < texts.size() ? texts[size_t(column)] : wxString();
}

int COPCListView::RowImage(CTagItem* item) const
{
    return ItemImageIndex(GetDocument(), item);
}

void COPCListView::EnsureImageLists()
{
    if (m_imageListsTried) return;
    // Set before the attempt, so that a failure is not repeated at each later SyncRows.
    m_imageListsTried = true;
    const configdoc::CBitmapDef& bitmaps = GetDocument().GetBitmaps();
    // AssignImageList makes the control the owner, hence the release.
    if (std::unique_ptr<wxImageList> small = CreateItemImageList(bitmaps, false))
        GetList().AssignImageList(small.release(), wxIMAGE_LIST_SMALL);
    if (std::unique_ptr<wxImageList> large = CreateItemImageList(bitmaps, true))
        GetList().AssignImageList(large.release(), wxIMAGE_LIST_NORMAL);
}

int COPCListView::GetVirtualItemImage(long row) const
{
    CTagItem* item = ItemOfRow(row);
    return item ? RowImage(item) : -1;
}

bool COPCListView::IsDimmed(const CTagItem* item)
{
    // New rows not yet stored and rows marked as cut.
    return item && (item->IsCut() || item->GetEditState() == configdb::EDIT_NEW);
}

wxItemAttr* COPCListView::GetVirtualItemAttr(long row) const
{
    // Null means the list's normal look. The base copies this attribute before it underlines a hot
    // row, so the shared one is not altered.
    return IsDimmed(ItemOfRow(row)) ? &m_dimmedAttr : nullptr;
}

void COPCListView::ShowRowLook(long row, CTagItem* item)
{
    // The cache is dropped only if it holds this item; the texts of another row stay good.
    if (m_textsHandle == item->GetHandle()) m_textsHandle = 0;
    if (IsVirtualList()) {
        GetList().RefreshItem(row);
        return;
    }
    std::string name;
    GetDocument().GetItemName(item, name, false);
    GetList().SetItemText(row, CellText(name));
    // Set in both cases, since the control keeps a row's colour: without the second choice a row
    // once dimmed would stay dimmed.
    GetList().SetItemTextColour(row, IsDimmed(item) ? m_dimmedAttr.GetTextColour() : GetList().GetTextColour());
}

void COPCListView::RestoreRowLook(long row)
{
    GetList().SetItemFont(row, GetList().GetFont());
    if (CTagItem* item = ItemOfRow(row)) ShowRowLook(row, item);
}

bool COPCListView::UpdateItemRow(CTagItem* item, bool deferSort)
{
    static const int monitoring[] = {configdb::TRANSACTION_MONITOR};
    // Nothing is redrawn for a deleted item or while such an operation runs, and that counts as
    // success. False is left for an item without a row here.
    if (item->IsDeleted() || GetDocument().GetTransactions().HasOperation(monitoring, 1)) return true;
    const long row = FindItemByData(item->GetHandle());
    if (row < 0) return false;
    ShowRowLook(row, item);
    if (deferSort)
        m_sortPending = true;
    else
        ApplyStoredSort();
    return true;
}

bool COPCListView::RemoveItemRow(CTagItem* item)
{
    const long row = FindItemByData(item->GetHandle());
    if (row >= 0) RemoveRowAt(row);
    return true;
}

void COPCListView::ShowEditState(CTagItem* item)
{
    // The look follows the item's state: new rows are dimmed, stored ones
    // only while they are marked as cut.
    if (const long row = FindItemByData(item->GetHandle()); row >= 0) ShowRowLook(row, item);
}

void COPCListView::ShowCutState(CTagItem* item)
{
    if (const long row = FindItemByData(item->GetHandle()); row >= 0) ShowRowLook(row, item);
}

COPCListView::CSelectionMemo COPCListView::RememberSelection() const
{
    CSelectionMemo memo;
    auto remember = [this](long row) {
        CRowMemo entry;
        entry.handle = GetRowHandle(row);
        // Table and name are copied now because a reload may free the item before the memo is
        // used.
        if (const CTagItem* item = FindItem(entry.handle)) {
            entry.table = item->GetTable();
            entry.name = item->GetName();
        }
        return entry;
    };
    const wxListCtrl& list = GetList();
    // GetNextItem looks after the row it is given, so -1 starts the search at row 0 and a returned
    // -1 ends it.
    for (long row = -1; (row = list.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
        memo.selected.push_back(remember(row));
    if (const long focused = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED); focused >= 0)
        memo.focused = remember(focused);
    return memo;
}

void COPCListView::RestoreSelection(const CSelectionMemo& memo, bool byName)
{
    wxListCtrl& list = GetList();
    SelectionChanged();
    // Cleared before the memo is looked at, so an empty memo leaves nothing selected. After a sort
    // the old positions would mark other items: if handle 7 moved from row 2 to row 0, row 2 would
    // still be selected.
    if (list.GetItemCount() > 0) list.SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    if (memo.selected.empty() && memo.focused.handle == 0) return;
    // The rows by handle, or by table and name, looked up once.
    std::unordered_map<DWORD, long> byHandle;
    // The table is part of the key because items of different tables may share a name. If table
    // and name both repeat, emplace keeps the first row.
    std::map<std::pair<const CDataAccessBase*, std::string>, long> byNames;
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (!byName)
            byHandle.emplace(m_rows[row], long(row));
        else if (const CTagItem* item = FindItem(m_rows[row]))
            byNames.emplace(std::make_pair(item->GetTable(), item->GetName()), long(row));
    }
    auto find = [&](const CRowMemo& entry) {
        if (!byName) {
            const auto found = byHandle.find(entry.handle);
            return found == byHandle.end() ? -1L : found->second;
        }
        const auto found = byNames.find({entry.table, entry.name});
        return found == byNames.end() ? -1L : found->second;
    };
    for (const CRowMemo& entry : memo.selected)
        if (const long row = find(entry); row >= 0)
            list.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    if (memo.focused.handle != 0)
        if (const long row = find(memo.focused); row >= 0)
            list.SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

// ---- Sorting ----

void COPCListView::SortRows()
{
    // Uses the column and direction last given to SetSort, and changes m_rows alone; the caller
    // has to bring the control in line with SyncRows.
    configdoc::CListSortSupport& order = GetDocument().GetSortSupport();
    order.SortHandles(m_rows, order.IsDescending());
}

bool COPCListView::Sort(UINT key, bool ascending)
{
    // SetSort here takes descending first, the reverse of this method's flag, and must come before
    // SortRows, which reads it back.
    GetDocument().GetSortSupport().SetSort(!ascending, int(key));
    // Taken while the control and m_rows still agree; once the handles are sorted, a selected row
    // number would lead to the wrong item.
    const CSelectionMemo memo = RememberSelection();
    SortRows();
    SyncRows();
    RestoreSelection(memo, false);
    m_sortedKey = key;
    if (const int index = GetColumnIndex(key); index >= 0 && GetListMode() == 1)
        GetList().ShowSortIndicator(index, ascending);
    else
        GetList().RemoveSortIndicator();
    return true;
}

bool COPCListView::ApplyStoredSort()
{
    auto& definitions = GetDocument().GetColumnDefinitions();
    bool ascending = true;
    int key = -1;
    // False means that nothing was sorted and the control not synchronised, which FillLevel then
    // does itself.
    if (!definitions.GetSort(m_viewName, ascending, key) || m_columnKeys.empty()) return false;
    // With no key stored, or one whose column is hidden, the sort falls to the first column
    // ascending, and that choice is stored for the next time.
    if (key == -1 || GetColumnIndex(UINT(key)) < 0) {
        key = int(m_columnKeys.front());
        ascending = true;
        definitions.SetSort(m_viewName, ascending, key);
    }
    return Sort(UINT(key), ascending);
}

bool COPCListView::SortByColumnClick(UINT key)
{
    auto& definitions = GetDocument().GetColumnDefinitions();
    bool storedAscending = true;
    int storedKey = -1;
    if (!definitions.GetSort(m_viewName, storedAscending, storedKey)) return false;
    // Clicking the column stored as ascending turns it descending, clicking it again turns it
    // back, and clicking another column starts ascending.
    const bool ascending = !(storedKey == int(key) && storedAscending);
    if (!Sort(key, ascending)) return false;
    return definitions.SetSort(m_viewName, ascending, int(key));
}

// ---- Events ----

void COPCListView::BindEvents()
{
    wxListCtrl& list = GetList();
    list.Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
        wxBusyCursor wait;
        // The column number is checked because a click beside the last header has no column, and
        // m_columnKeys is indexed with it.
        if (event.GetColumn() >= 0 && size_t(event.GetColumn()) < m_columnKeys.size())
            SortByColumnClick(m_columnKeys[size_t(event.GetColumn())]);
    });
    list.Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        // Activating a row just changes the document's current item; the rows are not touched
        // here.
        if (CTagItem* item = ItemOfRow(event.GetIndex())) GetDocument().SetCurrentItem(item->GetHandle(), this);
    });
    list.Bind(wxEVT_LIST_BEGIN_DRAG, [this](wxListEvent&) { OnBeginDrag(false); });
    list.Bind(wxEVT_LIST_BEGIN_RDRAG, [this](wxListEvent&) { OnBeginDrag(true); });
    list.Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &COPCListView::OnBeginLabelEdit, this);
    list.Bind(wxEVT_LIST_END_LABEL_EDIT, &COPCListView::OnEndLabelEdit, this);
    list.Bind(wxEVT_LIST_COL_RIGHT_CLICK, [this](wxListEvent&) { ShowContextMenu(wxGetMousePosition(), true); });
    Bind(wxEVT_CONTEXT_MENU, &COPCListView::OnContextMenu, this);
    list.Bind(wxEVT_KEY_DOWN, &COPCListView::OnKeyDown, this);
    // Texts are kept for the row being drawn only: a change elsewhere (a
    // referenced item renamed) shows at the next paint.
    GetRowsWindow().Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        m_textsHandle = 0;
        event.Skip();
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.GetEventObject() != this) return;
        // Hiding empties the list and saves its columns; showing fills it from whatever item is
        // current by then.
        if (event.IsShown())
            SetCurrentLevel(nullptr, true);
        else
            SetCurrentLevel(nullptr, false);
    });
}

void COPCListView::OnKeyDown(wxKeyEvent& event)
{
    // Shift+F10 and the menu key open the context menu at the focused row.
    if ((event.GetKeyCode() == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT) || event.GetKeyCode() == WXK_MENU) {
        // Returning without Skip ends the key here, so the control does not act on it as well.
        ShowContextMenu(wxDefaultPosition, false);
        return;
    }
    event.Skip();
}

void COPCListView::OnBeginLabelEdit(wxListEvent& event)
{
    const bool allowed = m_renameAllowed;
    // The permission holds for one attempt. The control can begin an edit by itself on a click,
    // and such an edit finds the flag false and is vetoed.
    m_renameAllowed = false;
    CTagItem* item = ItemOfRow(event.GetIndex());
    configdoc::COPCDocument& document = GetDocument();
    // The order counts: BeginEditItem runs only once the item is known to be editable, and not for
    // an item already in an edit state, such as a new one.
    if (!allowed || item == nullptr || !document.CanEditItem(item) ||
        (item->GetEditState() == configdb::EDIT_NONE && !document.BeginEditItem(item, this))) {
        event.Veto();
        return;
    }
    // A handle and not the pointer, as the item may be gone when the edit ends; FindItem then
    // gives null.
    m_editedHandle = item->GetHandle();
    m_editingKeys.Begin(*this);
}

void COPCListView::OnEndLabelEdit(wxListEvent& event)
{
    // The control keeps no text of its own: the row shows the name the
    // document holds, wherever the sort puts it.
    event.Veto();
    m_editingKeys.End();
    CTagItem* item = FindItem(m_editedHandle);
    m_editedHandle = 0; // a veto makes the control report a cancel too
    if (item == nullptr) return;
    configdoc::COPCDocument& document = GetDocument();
    // A cancelled edit leaves the name alone but still goes on to SaveItem, which closes the edit
    // begun with the label.
    if (!event.IsEditCancelled()) document.SetItemName(item, event.GetLabel().utf8_string());
    if (!document.SaveItem(item, this, true)) {
        // Cancelling a new item frees it: its row is looked up again.
        const DWORD handle = item->GetHandle();
        document.CancelItemEdit(item, this);
        // Passing true redraws the row without sorting. The pending mark this sets is cleared at
        // once, so that no later batch sorts because of it.
        if (CTagItem* kept = FindItem(handle)) UpdateItemRow(kept, true);
        m_sortPending = false;
        return;
    }
    ApplyStoredSort();
    UpdateItemRow(item, true);
    m_sortPending = false;
    // Looked up again because the sort may have moved the renamed row out of sight.
    if (const long row = FindItemByData(item->GetHandle()); row >= 0) GetList().EnsureVisible(row);
}

} // namespace configapp
