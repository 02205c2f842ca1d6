// The monitor view's check boxes: a row's box shows whether its data item is
// monitored. A change of a box, or the commands "Enable Monitoring" and
// "Disable Monitoring" on the selected rows, writes the item's monitor flag
// into the database and adds the item to, or removes it from, the group of
// the document's connection. The view stays thin: it hands every check
// change here and applies the answer.
//
// Threads: the user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "configurator/document/COPCDocument.h"

namespace configmonitor {

// What the state control needs of the view's rows.
class IMonitorRows {
public:
    virtual ~IMonitorRows() = default;
    // Writes the row's Item ID text again, asking the document for the ID;
    // false when the item has no row.
    virtual bool RefreshItemIDText(configdb::CTagItem* item) = 0;
    // Sets the row's box to the state, which comes back through
    // CMonitorStateControl::OnCheckChanging; false when that refused it.
    virtual bool SetRowCheck(configdb::CTagItem* item, bool checked) = 0;
    // After a check change was applied.
    virtual void OnMonitorStateChanged(configdb::CTagItem*) {}
};

class CMonitorStateControl {
public:
    CMonitorStateControl(configdoc::COPCDocument& document, IMonitorRows& rows,
                         configdoc::IDocumentView* view = nullptr)
        : m_document(document), m_rows(rows), m_view(view)
    {
    }

    // The "Monitor" column's value, else the item's in-memory flag.
    bool IsMonitored(configdb::CTagItem* item);
    // A change of a row's box; false refuses it and the box keeps its
    // state. A notification that leaves the box as it was changes nothing.
    bool OnCheckChanging(configdb::CTagItem* item, bool wasChecked, bool checked);
    // Writes the flag and, outside a bulk command, changes the group. When
    // the group refuses, the old flag is written back.
    bool SetMonitorState(configdb::CTagItem* item, bool checked);
    bool SetMonitorFlag(configdb::CTagItem* item, bool on);
    // Message 50261 or 50262 with the item's type and path.
    void ReportItemError(configdb::CTagItem* item, UINT messageId);
    // Commands 40103 and 40104 on the selected rows' items, in row order:
    // the flags one by one, then one removal and one addition.
    void SetSelectedMonitorState(const std::vector<configdb::CTagItem*>& selected, bool checked);
    // The document's group operations; true at once for no items.
    bool AddToGroup(const std::vector<configdb::CTagItem*>& items);
    bool RemoveFromGroup(const std::vector<DWORD>& handles);
    bool IsBulk() const { return m_bulk; }
    static bool HasOPCItemID(const configdb::CTagItem* item);

    virtual ~CMonitorStateControl() = default;
    virtual std::string GetMonitorColumnName() const { return "Monitor"; }

private:
    configdoc::COPCDocument& m_document;
    IMonitorRows& m_rows;
    configdoc::IDocumentView* m_view;
    bool m_bulk = false;
};

} // namespace configmonitor
