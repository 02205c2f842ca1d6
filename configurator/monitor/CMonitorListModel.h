// The monitor view without its window: one row per data item directly
// under the shown level, sorted by its Item ID text, each with a check box
// bound to the item's monitor flag; the values taken from the document's
// connection on the view's timer, repainting only the changed cells of
// rows on screen; the document's hints, with the inserts and removals of a
// batch kept until its end; the periodic retry of items whose OPC item ID
// is not known yet. The window (IMonitorListWindow) shows the rows and asks
// for the cell texts when it paints them.
//
// Threads: the user-interface thread only. Adding, removing and resolving
// items wait for the connection's worker; taking values does not.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/monitor/CMonitorStateControl.h"
#include "configurator/monitor/CMonitorValueTexts.h"

namespace configmonitor {

// The list's columns, in order.
enum : int {
    MONITOR_COL_ITEM_ID,
    MONITOR_COL_VALUE,
    MONITOR_COL_TIMESTAMP,
    MONITOR_COL_QUALITY,
    MONITOR_COL_SUBQUALITY,
    MONITOR_COL_LIMIT,
    MONITOR_COLUMNS
};
// A set of columns: bit 1 << column.
using MonitorColumns = unsigned;
inline constexpr MonitorColumns kAllMonitorColumns = (1u << MONITOR_COLUMNS) - 1;

// The header text's string id and the width (pixels, from the position
// options) of a column.
UINT GetMonitorColumnHeader(int column);
int GetMonitorColumnWidth(int column);

// What the model needs of the list window.
class IMonitorListWindow {
public:
    virtual ~IMonitorListWindow() = default;
    // The rows changed in number, order or check state: show them anew.
    virtual void OnRowsChanged() = 0;
    // Redrawing off, and on again (the whole list repainted).
    virtual void SetRedraw(bool on) = 0;
    // The first row on screen and how many rows fit.
    virtual int GetTopIndex() const = 0;
    virtual int GetCountPerPage() const = 0;
    // Marks the cells of a row in these columns for repainting.
    virtual void RefreshCells(int row, MonitorColumns columns) = 0;
    // Repaints what was marked now.
    virtual void UpdateWindow() = 0;
};

class CMonitorListModel : public IMonitorRows {
public:
    struct CRow {
        DWORD handle = 0;       // the document item handle
        std::string itemIdText; // the Item ID column
        bool checked = false;
    };

    CMonitorListModel(configdoc::COPCDocument& document, IMonitorListWindow& window,
                      configdoc::IDocumentView* view = nullptr);
    ~CMonitorListModel() override = default;

    // Ticks are milliseconds of GetTickCount (or a test's clock).
    // Starts over: no rows, no level.
    void OnInitialUpdate(DWORD now);
    // A document hint.
    void OnUpdate(configdoc::EUpdateHint hint, configdb::CTagItem* item, DWORD now);
    // The view's timer: values every "UpdateRate", the retry of unresolved
    // items every "DBUpdateRate" milliseconds.
    void OnTimer(DWORD now);

    // Lists the data items under the item (none: the document's current
    // item); unless forced, nothing changes for the level shown.
    bool ShowLevel(configdb::CTagItem* item, bool force, DWORD now);
    void CollectValues(DWORD now);
    void ResolvePendingItems(DWORD now);

    size_t GetRowCount() const { return m_rows.size(); }
    const CRow& GetRow(size_t row) const { return m_rows[row]; }
    // The row of an item; -1 when it has none.
    int FindRow(DWORD handle) const;
    // The text of a cell, as the list paints it.
    std::string GetCellText(size_t row, int column);
    configdb::CTagItem* GetRowItem(size_t row);
    bool IsInBatch() const { return m_batch; }

    // The user changed a row's box; false when that was refused (the box
    // keeps its state).
    bool ToggleRowCheck(size_t row);
    // Commands "Enable Monitoring" and "Disable Monitoring" on these rows.
    void SetSelectedMonitorState(const std::vector<size_t>& rows, bool checked);

    CMonitorStateControl& GetStateControl() { return m_state; }

    // IMonitorRows
    bool RefreshItemIDText(configdb::CTagItem* item) override;
    bool SetRowCheck(configdb::CTagItem* item, bool checked) override;

protected:
    // Before a row is added; nothing here.
    virtual void OnBeforeAddRow(configdb::CTagItem*) {}

private:
    bool IsInAddressSpace(configdb::CTagItem* item);
    bool FillLevel(configdb::CTagLevel* level);
    bool AddItemRow(configdb::CTagItem* item);
    std::string ItemIDText(configdb::CTagItem* item);
    void ClearRows();
    void RowsMoved() { m_rowIndexStale = true; }
    void DrainUpdates();
    void OnItemInserted(configdb::CTagItem* item);
    void OnItemRemoved(configdb::CTagItem* item);
    void BeginBatch();
    void EndBatch(DWORD now);
    void FlushPendingRemovals();
    void FlushPendingInserts();
    int FindVisibleRow(DWORD handle) const;
    bool IsMonitoredInGroup(configdb::CTagItem* item);
    void SortRows();

    configdoc::COPCDocument& m_document;
    IMonitorListWindow& m_window;
    CMonitorStateControl m_state;
    CMonitorValueTexts m_texts;
    std::vector<CRow> m_rows;
    // The row of each handle, made again after the rows changed.
    mutable std::unordered_map<DWORD, int> m_rowOfHandle;
    mutable bool m_rowIndexStale = true;
    // Rows whose item had no OPC item ID yet: the only ones resolving asks
    // about again (an ID once known stays).
    std::set<DWORD> m_unresolved;
    DWORD m_shownLevel = 0;
    DWORD m_valuesTick = 0;
    DWORD m_resolveTick = 0;
    bool m_batch = false;
    bool m_filling = false;
    bool m_deferredResolve = false;
    std::vector<DWORD> m_pendingInserts;
    std::vector<DWORD> m_pendingRemovals;
    std::vector<DWORD> m_pendingGroupRemovals;
};

} // namespace configmonitor
