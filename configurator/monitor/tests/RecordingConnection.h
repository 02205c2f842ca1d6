// A monitor connection that records the group changes it is asked for,
// resolves (or not) an item to "Dev.<name>" and hands over the updates a
// test queued.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "configurator/document/COPCDocument.h"

namespace monitortest {

// Kept apart from the connection so that a test can set the answers beforehand and read the
// records even after the connection is destroyed. The lists hold one entry per call: adding items
// 1 and 2 together and then 3 gives {{1, 2}, {3}}.
struct CGroupLog {
    bool refusesAdd = false;
    bool resolves = true;
    int resolveCalls = 0;
    std::vector<std::vector<DWORD>> adds;
    std::vector<std::vector<DWORD>> removals;
    std::deque<configdoc::CMonitorUpdate> updates;
};

// Keeps order and duplicates; the items must not be null.
inline std::vector<DWORD> Handles(const std::vector<configdb::CTagItem*>& items)
{
    std::vector<DWORD> handles;
    for (auto* item : items) handles.push_back(item->GetHandle());
    return handles;
}

class CRecordingConnection final : public configdoc::IMonitorConnection {
public:
    explicit CRecordingConnection(CGroupLog& log) : m_log(log) {}
    bool Connect(const configdoc::SERVER_IDENT&) override { return true; }
    void Disconnect() override {}
    bool AddItems(const std::vector<configdb::CTagItem*>& items) override
    {
        // Recorded before the answer, so a refused add appears in the log too.
        m_log.adds.push_back(Handles(items));
        return !m_log.refusesAdd;
    }
    bool RemoveItems(const std::vector<DWORD>& handles) override
    {
        m_log.removals.push_back(handles);
        return true;
    }
    bool ResolveItemID(configdb::CTagItem* item, configdoc::COPCDocument&, std::string& itemId) override
    {
        // Counts failed attempts as well; on failure itemId is left as it was.
        ++m_log.resolveCalls;
        if (!m_log.resolves) return false;
        itemId = "Dev." + item->GetName();
        return true;
    }
    // Queued updates come out through GetOldestUpdate only, first in, first out.
    bool GetUpdate(DWORD, configdoc::CMonitorUpdate&) override { return false; }
    bool GetOldestUpdate(configdoc::CMonitorUpdate& update) override
    {
        if (m_log.updates.empty()) return false;
        update = m_log.updates.front();
        m_log.updates.pop_front();
        return true;
    }

private:
    // Not owned: the log must outlive the connection.
    CGroupLog& m_log;
};

} // namespace monitortest
