/*
 * Turns database items, document hints and timer ticks into sorted rows and calls on the list
 * window. Rows come from ShowLevel, which clears and refills them, or from insert hints;
 * CollectValues moves queued values into the items, and GetCellText reads them from there when the
 * window paints. Rows hold handles, not item pointers, and the item is looked up when needed. Code
 * that adds, removes or reorders rows must mark the handle index stale before the next FindRow.
 * Changes to the connection's group go through m_state.
 */
#include "configurator/monitor/CMonitorListModel.h"

#include <algorithm>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/win/WinString.h"

namespace configmonitor {

using configdb::CTagItem;
using configdb::CTagLevel;

namespace {

constexpr UINT kNotAvailable = 50257; // "%1 (not available)"
constexpr UINT kNA = 50258;
constexpr UINT kNoValue = 50260; // "???"

struct CColumnDef {
    UINT headerId;
    int configdb::CPositionOpt::*width;
};
// The order must follow the MONITOR_COL_ constants, which index this table. Widths are member
// pointers, so each call reads the current options.
const CColumnDef kColumns[MONITOR_COLUMNS] = {
    {50251, &configdb::CPositionOpt::m_ItemIDWidth},     {50252, &configdb::CPositionOpt::m_ValueWidth},
    {50256, &configdb::CPositionOpt::m_TimestampWidth},  {50253, &configdb::CPositionOpt::m_QualityWidth},
    {50254, &configdb::CPositionOpt::m_SubQualityWidth}, {50255, &configdb::CPositionOpt::m_LimitBFWidth},
};

constexpr MonitorColumns Bit(int column)
{
    return 1u << column;
}

// Ignores case, so "Pump" and "PUMP" rank equal; the stable sort then keeps their order, and a
// later insert goes behind its equals.
bool RowBefore(const CMonitorListModel::CRow& a, const CMonitorListModel::CRow& b)
{
    return win::CompareNoCase(a.itemIdText, b.itemIdText) < 0;
}

} // namespace

UINT GetMonitorColumnHeader(int column)
{
    return kColumns[column].headerId;
}

int GetMonitorColumnWidth(int column)
{
    return configdb::GetPositionOptions().*kColumns[column].width;
}

CMonitorListModel::CMonitorListModel(configdoc::COPCDocument& document, IMonitorListWindow& window,
                                     configdoc::IDocumentView* view)
    : m_document(document), m_window(window), m_state(document, *this, view)
{
}

// ---- Levels and rows ----

void CMonitorListModel::OnInitialUpdate(DWORD now)
{
    m_valuesTick = m_resolveTick = now;
    if (!m_rows.empty()) ClearRows();
    m_shownLevel = 0;
}

// Without an item the document's current one is used; if that is missing too, the list ends up
// empty with level 0, which also idles ResolvePendingItems.
bool CMonitorListModel::ShowLevel(CTagItem* item, bool force, DWORD now)
{
    if (item == nullptr) item = m_document.GetDatabase().FindItem(m_document.GetCurrentItem());
    if (item == nullptr || item->GetHandle() != m_shownLevel || force) {
        ClearRows();
        // Clearing took the old checked rows out of the group; values still queued for them are
        // thrown away here rather than handled under the new level.
        DrainUpdates();
        m_shownLevel = item ? item->GetHandle() : 0;
        if (CTagLevel* level = item ? m_document.GetDatabase().FindLevel(item->GetHandle()) : nullptr)
            if (!FillLevel(level)) return false;
    }
    m_valuesTick = m_resolveTick = now;
    return true;
}

bool CMonitorListModel::IsInAddressSpace(CTagItem* item)
{
    std::vector<std::string> names;
    return m_document.GetItemPathNames(names, item);
}

bool CMonitorListModel::FillLevel(CTagLevel* level)
{
    configuiseam::CWaitCursor wait;
    if (!m_document.LoadLevelChildren(level)) return false;
    // A level outside the address space is a valid, empty view, not a failure.
    if (!IsInAddressSpace(level)) return true;
    m_window.SetRedraw(false);
    std::vector<CTagItem*> monitored;
    // While this is set, AddItemRow appends without sorting or notifying, and SortRows then does
    // both once. Otherwise 1000 children would mean 1000 sorted inserts and 1000 notifications.
    m_filling = true;
    for (const auto& child : level->GetItems()) {
        CTagItem* item = child.get();
        if (!item->GetTable() || !item->GetTable()->IsVisible() || !m_document.CanMonitorItem(item)) continue;
        // AddItemRow must run first: building its text asks the document for the OPC item ID,
        // which IsMonitoredInGroup then tests.
        if (AddItemRow(item) && IsMonitoredInGroup(item)) monitored.push_back(item);
    }
    m_filling = false;
    SortRows();
    m_window.SetRedraw(true);
    m_state.AddToGroup(monitored);
    return true;
}

bool CMonitorListModel::IsMonitoredInGroup(CTagItem* item)
{
    return CMonitorStateControl::HasOPCItemID(item) && m_state.IsMonitored(item);
}

std::string CMonitorListModel::ItemIDText(CTagItem* item)
{
    std::string text = m_document.GetOPCItemID(item);
    if (!text.empty()) return text;
    std::string name;
    m_document.GetItemName(item, name, false);
    return configuiseam::FormatConfigString(kNotAvailable, name.c_str());
}

bool CMonitorListModel::AddItemRow(CTagItem* item)
{
    OnBeforeAddRow(item);
    CRow row{item->GetHandle(), ItemIDText(item), m_state.IsMonitored(item)};
    if (!CMonitorStateControl::HasOPCItemID(item)) m_unresolved.insert(item->GetHandle());
    RowsMoved();
    if (m_filling) {
        m_rows.push_back(std::move(row));
        return true;
    }
    // std::move is only a cast here; the row is emptied inside insert, after upper_bound has
    // compared it.
    m_rows.insert(std::upper_bound(m_rows.begin(), m_rows.end(), row, RowBefore), std::move(row));
    m_window.OnRowsChanged();
    return true;
}

void CMonitorListModel::SortRows()
{
    std::stable_sort(m_rows.begin(), m_rows.end(), RowBefore);
    RowsMoved();
    m_window.OnRowsChanged();
}

void CMonitorListModel::ClearRows()
{
    std::vector<DWORD> checked;
    for (const CRow& row : m_rows)
        if (row.checked) checked.push_back(row.handle);
    m_state.RemoveFromGroup(checked);
    m_rows.clear();
    m_unresolved.clear();
    RowsMoved();
    m_window.OnRowsChanged();
}

void CMonitorListModel::DrainUpdates()
{
    configuiseam::CWaitCursor wait;
    DWORD handle = 0;
    CComVariant value;
    WORD quality = 0;
    FILETIME time{};
    while (m_document.GetMonitorValue(handle, value, quality, time, false)) {}
}

int CMonitorListModel::FindRow(DWORD handle) const
{
    // Rebuilt on the first lookup after a change, so a run of lookups costs one pass over the
    // rows. Changing a row's text or check needs no rebuild.
    if (m_rowIndexStale) {
        m_rowOfHandle.clear();
        m_rowOfHandle.reserve(m_rows.size());
        for (size_t row = 0; row < m_rows.size(); ++row) m_rowOfHandle.emplace(m_rows[row].handle, int(row));
        m_rowIndexStale = false;
    }
    const auto found = m_rowOfHandle.find(handle);
    return found == m_rowOfHandle.end() ? -1 : found->second;
}

CTagItem* CMonitorListModel::GetRowItem(size_t row)
{
    return row < m_rows.size() ? m_document.GetDatabase().FindItem(m_rows[row].handle) : nullptr;
}

bool CMonitorListModel::RefreshItemIDText(CTagItem* item)
{
    // The text is fetched before the row is looked up, so no row number is held across the
    // request. The ID is asked for even when the item has no row.
    std::string text = ItemIDText(item);
    const int row = FindRow(item->GetHandle());
    if (row < 0) return false;
    m_rows[size_t(row)].itemIdText = std::move(text);
    m_window.RefreshCells(row, Bit(MONITOR_COL_ITEM_ID));
    return true;
}

// ---- Values ----

void CMonitorListModel::OnTimer(DWORD now)
{
    const auto& settings = configdb::GetSettingsOptions();
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFFB to 5 gives 10. The
    // gap must exceed the rate, so with a rate of 1000 a gap of 1000 still waits.
    if (DWORD(now - m_valuesTick) > settings.m_UpdateRate) CollectValues(now);
    if (DWORD(now - m_resolveTick) > settings.m_DBUpdateRate) ResolvePendingItems(now);
}

void CMonitorListModel::CollectValues(DWORD now)
{
    DWORD handle = 0;
    CComVariant value;
    WORD quality = 0;
    FILETIME time{};
    while (m_document.GetMonitorValue(handle, value, quality, time, false)) {
        CTagItem* item = m_document.GetDatabase().FindItem(handle);
        if (item == nullptr) continue;
        MonitorColumns changed = kAllMonitorColumns;
        // Compared before SetMonitorValue overwrites the old data. With time and quality
        // unchanged, the mask 63 loses 4 and 56, leaving 3, and without the Item ID bit 2, so only
        // the value cell is repainted. A first value gives 62, all columns but the Item ID.
        if (const configdb::CMonitorValue* live = item->GetMonitorValue()) {
            if (live->timeStamp.dwLowDateTime == time.dwLowDateTime &&
                live->timeStamp.dwHighDateTime == time.dwHighDateTime)
                changed &= ~Bit(MONITOR_COL_TIMESTAMP);
            if (live->quality == quality)
                changed &= ~(Bit(MONITOR_COL_QUALITY) | Bit(MONITOR_COL_SUBQUALITY) | Bit(MONITOR_COL_LIMIT));
        }
        item->SetMonitorValue(value, quality, time);
        // The Item ID column never shows a value.
        if (const int row = FindVisibleRow(handle); row >= 0)
            m_window.RefreshCells(row, changed & ~Bit(MONITOR_COL_ITEM_ID));
    }
    m_window.UpdateWindow();
    m_valuesTick = now;
}

// Searches only the part on screen; a value for another row is already stored in its item and is
// read when that row is painted. With top 10, 20 per page and 25 rows, rows 10 to 24 are tried.
// The range runs one row past the page count, which takes in a row cut off at the bottom.
int CMonitorListModel::FindVisibleRow(DWORD handle) const
{
    if (m_rows.empty()) return -1;
    const int top = std::max(m_window.GetTopIndex(), 0);
    const int last = std::min(top + m_window.GetCountPerPage(), int(m_rows.size()) - 1);
    for (int row = top; row <= last; ++row)
        if (m_rows[size_t(row)].handle == handle) return row;
    return -1;
}

void CMonitorListModel::ResolvePendingItems(DWORD now)
{
    if (m_shownLevel != 0) {
        std::vector<DWORD> removals;
        std::vector<CTagItem*> adds;
        // Only the rows still without an OPC item ID, in row order.
        std::vector<std::pair<int, DWORD>> pending;
        for (auto handle = m_unresolved.begin(); handle != m_unresolved.end();) {
            CTagItem* item = m_document.GetDatabase().FindItem(*handle);
            const int row = item ? FindRow(*handle) : -1;
            // A missing item gives row -1, so the second test never sees null. This is also where
            // handles of removed rows leave the set, as the removal code does not touch it.
            if (row < 0 || CMonitorStateControl::HasOPCItemID(item)) {
                handle = m_unresolved.erase(handle);
                continue;
            }
            pending.emplace_back(row, *handle);
            ++handle;
        }
        std::sort(pending.begin(), pending.end());
        // Resolving asks the server: the items are found by handle each time.
        for (const auto& [row, handle] : pending) {
            CTagItem* item = m_document.GetDatabase().FindItem(handle);
            if (item == nullptr || CMonitorStateControl::HasOPCItemID(item)) continue;
            removals.push_back(handle);
            RefreshItemIDText(item);
            if (CMonitorStateControl::HasOPCItemID(item)) {
                adds.push_back(item);
                // The loop walks the copied list, so erasing from the set disturbs no iterator.
                m_unresolved.erase(handle);
            }
        }
        // Removal comes first: a newly resolved item is in both lists and would otherwise be taken
        // out again.
        m_state.RemoveFromGroup(removals);
        m_state.AddToGroup(adds);
    }
    m_resolveTick = now;
}

std::string CMonitorListModel::GetCellText(size_t rowIndex, int column)
{
    CTagItem* item = GetRowItem(rowIndex);
    if (item == nullptr) return {};
    const CRow& row = m_rows[rowIndex];
    if (column == MONITOR_COL_ITEM_ID) return row.itemIdText;
    if (!CMonitorStateControl::HasOPCItemID(item) || !row.checked) return configuiseam::LoadConfigString(kNA);
    const configdb::CMonitorValue* live = item->GetMonitorValue();
    if (live == nullptr) return configuiseam::LoadConfigString(kNoValue);
    switch (column) {
    case MONITOR_COL_VALUE: {
        // An unusable quality hides only the value; the quality, limit and time cells still show
        // what was received.
        if (!m_texts.IsValueUsable(live->quality)) return configuiseam::LoadConfigString(kNoValue);
        std::string text;
        CMonitorValueTexts::FormatValue(live->value, text);
        return text + " (" + CMonitorValueTexts::GetVarTypeName(live->value.vt) + ")";
    }
    case MONITOR_COL_QUALITY: return m_texts.GetQualityText(live->quality);
    case MONITOR_COL_SUBQUALITY: return m_texts.GetSubqualityText(live->quality);
    case MONITOR_COL_LIMIT: return m_texts.GetLimitText(live->quality);
    case MONITOR_COL_TIMESTAMP: return m_texts.FormatTimestamp(live->timeStamp);
    default: return {};
    }
}

// ---- Check boxes ----

bool CMonitorListModel::ToggleRowCheck(size_t row)
{
    CTagItem* item = GetRowItem(row);
    // GetRowItem returns null for a row past the end, so m_rows is indexed only within its range.
    return item && SetRowCheck(item, !m_rows[row].checked);
}

bool CMonitorListModel::SetRowCheck(CTagItem* item, bool checked)
{
    const int row = FindRow(item->GetHandle());
    if (row < 0) return false;
    const bool accepted = m_state.OnCheckChanging(item, m_rows[size_t(row)].checked, checked);
    // The rows may have changed while the group did.
    if (const int now = FindRow(item->GetHandle()); now >= 0) {
        if (accepted) m_rows[size_t(now)].checked = checked;
        // All columns, because the check decides in GetCellText between live data and the kNA
        // text. After a refusal this redraws the old state.
        m_window.RefreshCells(now, kAllMonitorColumns);
    }
    return accepted;
}

void CMonitorListModel::SetSelectedMonitorState(const std::vector<size_t>& rows, bool checked)
{
    // Row numbers become items before the first change, as rows can move meanwhile; rows whose
    // item is gone drop out.
    std::vector<CTagItem*> items;
    for (size_t row : rows)
        if (CTagItem* item = GetRowItem(row)) items.push_back(item);
    m_state.SetSelectedMonitorState(items, checked);
    m_window.OnRowsChanged();
}

// ---- Hints ----

void CMonitorListModel::OnUpdate(configdoc::EUpdateHint hint, CTagItem* item, DWORD now)
{
    switch (hint) {
    case configdoc::EUpdateHint::PanesRearranged: ShowLevel(item, false, now); break;
    case configdoc::EUpdateHint::Inserted: OnItemInserted(item); break;
    case configdoc::EUpdateHint::Stored:
        // A batch can store many items; one retry at its end takes the place of one per item.
        if (m_batch)
            m_deferredResolve = true;
        else
            ResolvePendingItems(now);
        break;
    case configdoc::EUpdateHint::Removed: OnItemRemoved(item); break;
    case configdoc::EUpdateHint::BatchBegins: BeginBatch(); break;
    case configdoc::EUpdateHint::BatchEnds: EndBatch(now); break;
    case configdoc::EUpdateHint::Options: ShowLevel(nullptr, true, now); break;
    default: break;
    }
}

void CMonitorListModel::OnItemInserted(CTagItem* item)
{
    CTagItem* current = m_document.GetDatabase().FindItem(m_document.GetCurrentItem());
    if (item == nullptr || current == nullptr || item->GetParent() != current || item->AsLevel() ||
        !IsInAddressSpace(current))
        return;
    if (m_batch) {
        m_pendingInserts.push_back(item->GetHandle());
    } else if (AddItemRow(item) && IsMonitoredInGroup(item)) {
        m_state.AddToGroup({item});
    }
}

void CMonitorListModel::OnItemRemoved(CTagItem* item)
{
    if (item == nullptr) return;
    if (m_batch) {
        if (!item->GetParent() || item->GetParent()->GetHandle() != m_document.GetCurrentItem()) return;
        m_pendingRemovals.push_back(item->GetHandle());
        // Asked now, while the item is at hand; at the end of the batch only its handle is left.
        if (IsMonitoredInGroup(item)) m_pendingGroupRemovals.push_back(item->GetHandle());
        return;
    }
    if (FindRow(item->GetHandle()) < 0) return;
    if (IsMonitoredInGroup(item)) m_state.RemoveFromGroup({item->GetHandle()});
    // Looked up again instead of keeping a row number across the group call, which may change the
    // rows.
    if (const int row = FindRow(item->GetHandle()); row >= 0) {
        m_rows.erase(m_rows.begin() + row);
        RowsMoved();
    }
    m_window.OnRowsChanged();
}

void CMonitorListModel::BeginBatch()
{
    if (!m_batch) m_window.SetRedraw(false);
    m_batch = true;
    m_pendingInserts.clear();
    m_pendingRemovals.clear();
    m_pendingGroupRemovals.clear();
    m_deferredResolve = false;
}

void CMonitorListModel::EndBatch(DWORD now)
{
    if (!m_batch) return;
    m_batch = false;
    // Removals go before inserts, so an item removed and put back under the same handle keeps its
    // new row. An insert whose item is gone by now is dropped when its handle is looked up. The
    // retry comes last so that it includes the new rows.
    FlushPendingRemovals();
    FlushPendingInserts();
    if (m_deferredResolve) ResolvePendingItems(now);
    m_deferredResolve = false;
    m_window.SetRedraw(true);
}

void CMonitorListModel::FlushPendingRemovals()
{
    // Group removals are recorded only along with a row removal, so that list is empty here too.
    if (m_pendingRemovals.empty()) return;
    // One pass over the rows, however many went.
    const std::set<DWORD> removed(m_pendingRemovals.begin(), m_pendingRemovals.end());
    m_rows.erase(
        std::remove_if(m_rows.begin(), m_rows.end(), [&](const CRow& row) { return removed.count(row.handle) > 0; }),
        m_rows.end());
    RowsMoved();
    m_pendingRemovals.clear();
    m_window.OnRowsChanged();
    m_state.RemoveFromGroup(m_pendingGroupRemovals);
    m_pendingGroupRemovals.clear();
}

void CMonitorListModel::FlushPendingInserts()
{
    if (m_pendingInserts.empty()) return;
    std::vector<CTagItem*> monitored;
    // m_filling is off, so each row goes straight to its sorted place; the group still gets a
    // single call.
    for (DWORD handle : m_pendingInserts)
        if (CTagItem* item = m_document.GetDatabase().FindItem(handle))
            if (AddItemRow(item) && IsMonitoredInGroup(item)) monitored.push_back(item);
    m_pendingInserts.clear();
    m_state.AddToGroup(monitored);
}

} // namespace configmonitor
