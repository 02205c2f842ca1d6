#include "configurator/app/views/list/COPCListView.h"

#include <algorithm>
#include <set>

#include <wx/settings.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include "configurator/app/AppIds.h"
#include "configurator/app/views/dragdrop/CDropTarget.h"
#include "configurator/database/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {

using configdb::CDataAccessBase;
using configdb::CTagItem;
using configdb::CTagLevel;

namespace {

constexpr long kModeStyles[4] = {wxLC_ICON, wxLC_REPORT, wxLC_SMALL_ICON, wxLC_LIST};

long ListStyle()
{
    return wxLC_EDIT_LABELS | wxLC_AUTOARRANGE | kModeStyles[configdb::GetSettingsOptions().m_ListViewStyle & 3];
}

// The number of the table whose columns a row of the table shows (a clone
// shows its master's).
size_t TableNumber(configdoc::COPCDocument& document, const CDataAccessBase* table)
{
    if (table && table->IsClone()) table = table->GetMaster();
    const auto& list = document.GetTablesDef().GetTableList();
    return size_t(std::find(list.begin(), list.end(), table) - list.begin());
}

} // namespace

COPCListView::COPCListView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass)
    : CDragDropListView(parent, document, viewClass, ListStyle())
{
    BindEvents();
    BindCommands();
    CDropTarget::Attach(GetList(), m_dropAdapter, *this);
}

COPCListView::~COPCListView()
{
    RestoreAccelerators();
    SaveColumns();
    m_insertMenu.UnregisterAll();
    m_columnMenu.UnregisterAll();
}

int COPCListView::GetListMode() const
{
    const long style = GetList().GetWindowStyleFlag();
    for (int mode = 0; mode < 4; ++mode)
        if (style & kModeStyles[mode]) return mode;
    return 1;
}

void COPCListView::SetListMode(int mode)
{
    if (mode < 0 || mode > 3 || mode == GetListMode()) return;
    SaveColumns();
    CTagItem* shown = m_shownLevel;
    // The rows and columns are made again in the new mode.
    SetCurrentLevel(nullptr, false);
    long style = GetList().GetWindowStyleFlag() & ~(wxLC_ICON | wxLC_REPORT | wxLC_SMALL_ICON | wxLC_LIST);
    GetList().SetWindowStyleFlag(style | kModeStyles[mode]);
    // The header comes and goes with the details.
    GetList().SendSizeEvent();
    GetList().Refresh();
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
    return row < 0 ? nullptr : FindItem(DWORD(GetList().GetItemData(row)));
}

void COPCListView::OnInitialUpdate()
{
    configdoc::COPCDocument& document = GetDocument();
    if (document.IsConnected()) document.EnsureColumnDefinitions();
    if (FindItem(document.GetCurrentItem()) == m_shownLevel) return;
    ResetList();
    SetCurrentLevel(nullptr, true);
}

void COPCListView::OnUpdate(configdoc::IDocumentView*, int hint, CTagItem* item,
                            const configdoc::CDAColVisChanged* column)
{
    configdoc::COPCDocument& document = GetDocument();
    switch (hint) {
    case configdoc::HINT_TREE_FREED:
        ResetList();
        break;
    case configdoc::HINT_PANES_REARRANGED:
        if (IsShown()) SetCurrentLevel(item, true);
        break;
    case configdoc::HINT_INSERTED:
        if (item && FindItem(document.GetCurrentItem()) != nullptr &&
            FindItem(document.GetCurrentItem()) == item->GetParent())
            AddItemRow(item);
        break;
    case configdoc::HINT_STORED:
        if (item && m_shownLevel && m_shownLevel == item->GetParent()) UpdateItemRow(item, !m_redrawEnabled);
        break;
    case configdoc::HINT_REMOVED:
        if (item) RemoveItemRow(item);
        break;
    case configdoc::HINT_SORT_CHANGED:
        ApplyStoredSort();
        break;
    case configdoc::HINT_COLUMN_VISIBILITY:
        if (column) OnColumnVisibilityChanged(*column);
        break;
    case configdoc::HINT_LANGUAGE:
        RefreshColumnCaptions();
        break;
    case configdoc::HINT_EDIT_STATE:
        if (item) ShowEditState(item);
        break;
    case configdoc::HINT_CUT_MARK:
        if (item) ShowCutState(item);
        break;
    case configdoc::HINT_SUBTREE_RELOADED:
        if (item && item == m_shownLevel && GetList().DeleteAllItems()) m_shownLevel = nullptr;
        break;
    case configdoc::HINT_BATCH_BEGINS:
        if (m_redrawEnabled) GetList().Freeze();
        m_redrawEnabled = false;
        m_sortPending = false;
        break;
    case configdoc::HINT_BATCH_ENDS:
        if (!m_redrawEnabled) GetList().Thaw();
        GetList().Refresh();
        m_redrawEnabled = true;
        if (m_sortPending) {
            m_sortPending = false;
            ApplyStoredSort();
        }
        break;
    default:
        break;
    }
}

void COPCListView::ResetList()
{
    SaveColumns();
    GetList().DeleteAllItems();
    DeleteAllColumns();
    m_viewName.clear();
    m_shownLevel = nullptr;
}

bool COPCListView::SetCurrentLevel(CTagItem* item, bool useCurrent)
{
    if (item == nullptr && useCurrent) item = FindItem(GetDocument().GetCurrentItem());
    if (item == nullptr) {
        if (!m_viewName.empty()) SaveColumns();
        m_viewName.clear();
        GetList().DeleteAllItems();
        DeleteAllColumns();
        m_shownLevel = nullptr;
        return true;
    }
    if (item == m_shownLevel) return true;
    if (item->GetTable() == nullptr || !SetColumnsFor(item->GetTable()->GetOwnName())) return false;
    if (!GetList().DeleteAllItems()) return false;
    if (CTagLevel* level = GetDocument().GetDatabase().FindLevel(item->GetHandle()))
        if (!FillLevel(level)) return false;
    m_shownLevel = item;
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
        if (i == 0 || (definitions.GetVisible(viewName, (*keys)[i], visible) && visible)) shown.push_back((*keys)[i]);
    }
    // Stored orders come from the registry: any that is negative, beyond
    // the set or repeated makes the whole set take its definition order.
    std::vector<std::pair<int, UINT>> ordered;
    std::set<int> seen;
    for (UINT key : shown) {
        int order = 0;
        if (!definitions.GetOrder(viewName, key, order) || order < 0 || size_t(order) >= keys->size() ||
            !seen.insert(order).second)
            return shown;
        ordered.emplace_back(order, key);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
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
    const wxString caption = wxString::FromUTF8(configdb::LoadConfigString(key));
    // The list control has columns in the details only; the keys are kept
    // in every mode.
    if (GetListMode() == 1 &&
        GetList().InsertColumn(index, caption, alignment, width > 0 ? width : wxLIST_AUTOSIZE) < 0)
        return false;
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
    for (UINT other : *keys) {
        if (other == key) break;
        if (const int shown = GetColumnIndex(other); shown >= 0) index = shown + 1;
    }
    if (!InsertColumn(index, key)) return false;
    for (long row = 0; row < GetList().GetItemCount(); ++row)
        if (CTagItem* item = ItemOfRow(row)) FillRowCells(row, item);
    return true;
}

bool COPCListView::OnColumnVisibilityChanged(const configdoc::CDAColVisChanged& change)
{
    if (change.visible) {
        if (!ShowColumn(change.key)) return false;
    } else if (const int index = GetColumnIndex(change.key); index > 0) {
        if (GetListMode() == 1) GetList().DeleteColumn(index);
        m_columnKeys.erase(m_columnKeys.begin() + index);
    }
    GetList().Refresh();
    return ApplyStoredSort();
}

void COPCListView::DeleteAllColumns()
{
    m_columnKeys.clear();
    m_sortedKey = 0;
    GetList().RemoveSortIndicator();
    while (GetListMode() == 1 && GetList().GetColumnCount() > 0)
        if (!GetList().DeleteColumn(0)) break;
}

bool COPCListView::RefreshColumnCaptions()
{
    for (size_t index = 0; index < m_columnKeys.size() && GetListMode() == 1; ++index) {
        std::string caption;
        if (!configdb::LoadConfigString(m_columnKeys[index], caption)) return false;
        wxListItem column;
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
        if (report) definitions.SetWidth(m_viewName, m_columnKeys[index], GetList().GetColumnWidth(int(index)));
        definitions.SetOrder(m_viewName, m_columnKeys[index], int(index));
    }
}

// ---- Rows ----

bool COPCListView::FillLevel(CTagLevel* level)
{
    if (!GetDocument().LoadLevelChildren(level)) return false;
    wxBusyCursor wait;
    wxWindowUpdateLocker noRedraw(&GetList());
    for (const auto* children : {&level->GetItems(), &level->GetLevels()}) {
        for (const auto& child : *children) {
            if ((child->GetTable() && !child->GetTable()->IsVisible()) || IsItemFiltered(child.get())) continue;
            if (!AddItemRow(child.get())) return false;
        }
    }
    return ApplyStoredSort();
}

bool COPCListView::AddItemRow(CTagItem* item)
{
    std::string name;
    GetDocument().GetItemName(item, name, false);
    const int image = item->GetTable() ? item->GetTable()->GetImage() : -1;
    const long row = GetList().InsertItem(GetList().GetItemCount(), wxString::FromUTF8(name), image);
    if (row < 0) return false;
    GetList().SetItemPtrData(row, wxUIntPtr(item->GetHandle()));
    FillRowCells(row, item);
    if (item->IsCut() || item->GetEditState() == configdb::EDIT_NEW) SetRowDimmed(row, true);
    return true;
}

void COPCListView::FillRowCells(long row, CTagItem* item)
{
    // Only the details show cells beside the name.
    if (GetListMode() != 1) return;
    configdoc::COPCDocument& document = GetDocument();
    configdoc::CListViewColumns* columns =
        item->GetParent() && item->GetParent()->GetTable()
            ? document.GetColumnDefinitions().GetColumns(item->GetParent()->GetTable()->GetOwnName())
            : nullptr;
    const size_t tableNumber = TableNumber(document, item->GetTable());
    for (size_t index = 1; index < m_columnKeys.size(); ++index) {
        const int column = columns ? columns->GetTableColumn(m_columnKeys[index], tableNumber) : -1;
        const std::string text = column >= 0 ? document.GetItemText(item, column) : std::string();
        GetList().SetItem(row, long(index), wxString::FromUTF8(text));
    }
}

void COPCListView::SetRowDimmed(long row, bool dimmed)
{
    GetList().SetItemTextColour(row, dimmed ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT) : wxNullColour);
}

bool COPCListView::UpdateItemRow(CTagItem* item, bool deferSort)
{
    static const int monitoring[] = {configdb::TRANSACTION_MONITOR};
    if (item->IsDeleted() || GetDocument().GetTransactions().HasOperation(monitoring, 1)) return true;
    const long row = FindItemByData(item->GetHandle());
    if (row < 0) return false;
    std::string name;
    GetDocument().GetItemName(item, name, false);
    GetList().SetItemText(row, wxString::FromUTF8(name));
    FillRowCells(row, item);
    if (deferSort) m_sortPending = true;
    else ApplyStoredSort();
    return true;
}

bool COPCListView::RemoveItemRow(CTagItem* item)
{
    const long row = FindItemByData(item->GetHandle());
    return row < 0 || GetList().DeleteItem(row);
}

void COPCListView::ShowEditState(CTagItem* item)
{
    const long row = FindItemByData(item->GetHandle());
    if (row < 0) return;
    if (item->GetEditState() == configdb::EDIT_NEW) SetRowDimmed(row, true);
    else if (item->GetEditState() == configdb::EDIT_NONE) SetRowDimmed(row, item->IsCut());
}

void COPCListView::ShowCutState(CTagItem* item)
{
    if (const long row = FindItemByData(item->GetHandle()); row >= 0) SetRowDimmed(row, item->IsCut());
}

// ---- Sorting ----

bool COPCListView::Sort(UINT key, bool ascending)
{
    configdoc::COPCDocument& document = GetDocument();
    document.GetSortSupport().SetSort(!ascending, int(key));
    const bool sorted = GetList().SortItems(
        [](wxIntPtr first, wxIntPtr second, wxIntPtr data) {
            return reinterpret_cast<configdoc::COPCDocument*>(data)->GetSortSupport().Compare(DWORD(first),
                                                                                               DWORD(second));
        },
        wxIntPtr(&document));
    if (!sorted) return false;
    m_sortedKey = key;
    m_sortedAscending = ascending;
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
    if (!definitions.GetSort(m_viewName, ascending, key) || m_columnKeys.empty()) return false;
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
        if (event.GetColumn() >= 0 && size_t(event.GetColumn()) < m_columnKeys.size())
            SortByColumnClick(m_columnKeys[size_t(event.GetColumn())]);
    });
    list.Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        if (CTagItem* item = ItemOfRow(event.GetIndex())) GetDocument().SetCurrentItem(item->GetHandle(), this);
    });
    list.Bind(wxEVT_LIST_BEGIN_DRAG, [this](wxListEvent&) { OnBeginDrag(false); });
    list.Bind(wxEVT_LIST_BEGIN_RDRAG, [this](wxListEvent&) { OnBeginDrag(true); });
    list.Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &COPCListView::OnBeginLabelEdit, this);
    list.Bind(wxEVT_LIST_END_LABEL_EDIT, &COPCListView::OnEndLabelEdit, this);
    list.Bind(wxEVT_LIST_COL_RIGHT_CLICK, [this](wxListEvent&) { ShowContextMenu(wxGetMousePosition(), true); });
    Bind(wxEVT_CONTEXT_MENU, &COPCListView::OnContextMenu, this);
    list.Bind(wxEVT_KEY_DOWN, &COPCListView::OnKeyDown, this);
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.GetEventObject() != this) return;
        if (event.IsShown()) SetCurrentLevel(nullptr, true);
        else SetCurrentLevel(nullptr, false);
    });
}

void COPCListView::OnKeyDown(wxKeyEvent& event)
{
    // Shift+F10 and the menu key open the context menu at the focused row.
    if ((event.GetKeyCode() == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT) || event.GetKeyCode() == WXK_MENU) {
        ShowContextMenu(wxDefaultPosition, false);
        return;
    }
    event.Skip();
}

void COPCListView::RestoreAccelerators()
{
    if (!m_savedAccelerators) return;
    if (auto* frame = wxGetTopLevelParent(this)) frame->SetAcceleratorTable(*m_savedAccelerators);
    m_savedAccelerators.reset();
}

void COPCListView::OnBeginLabelEdit(wxListEvent& event)
{
    const bool allowed = m_renameAllowed;
    m_renameAllowed = false;
    CTagItem* item = ItemOfRow(event.GetIndex());
    configdoc::COPCDocument& document = GetDocument();
    if (!allowed || item == nullptr || !document.CanEditItem(item) ||
        (item->GetEditState() == configdb::EDIT_NONE && !document.BeginEditItem(item, this))) {
        event.Veto();
        return;
    }
    m_editedHandle = item->GetHandle();
    // Editing keys go to the edit box: only F1 stays with the main window.
    if (auto* frame = wxGetTopLevelParent(this); frame && !m_savedAccelerators) {
        if (const wxAcceleratorTable* current = frame->GetAcceleratorTable())
            m_savedAccelerators = std::make_unique<wxAcceleratorTable>(*current);
        wxAcceleratorEntry help(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
        frame->SetAcceleratorTable(wxAcceleratorTable(1, &help));
    }
}

void COPCListView::OnEndLabelEdit(wxListEvent& event)
{
    // The control keeps no text of its own: the row shows the name the
    // document holds, wherever the sort puts it.
    event.Veto();
    RestoreAccelerators();
    CTagItem* item = FindItem(m_editedHandle);
    m_editedHandle = 0;   // a veto makes the control report a cancel too
    if (item == nullptr) return;
    configdoc::COPCDocument& document = GetDocument();
    if (!event.IsEditCancelled()) document.SetItemName(item, event.GetLabel().utf8_string());
    if (!document.SaveItem(item, this, true)) {
        document.CancelItemEdit(item, this);
        UpdateItemRow(item, true);
        m_sortPending = false;
        return;
    }
    ApplyStoredSort();
    UpdateItemRow(item, true);
    m_sortPending = false;
    if (const long row = FindItemByData(item->GetHandle()); row >= 0) GetList().EnsureVisible(row);
}

} // namespace configapp
