// The queue between the data callback and the user-interface thread: the
// newest value of each monitored item, oldest change first. A change of an
// item that is still pending replaces the pending value in its place, so the
// queue never holds more entries than there are monitored items. Collected
// entries are kept for reuse, up to kFreeListCap.
//
// Threads: Put runs on the server's callback threads, the Get operations on
// the user-interface thread; m_lock guards everything, and values are copied
// outside it.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include "configurator/document/IMonitorConnection.h"

namespace configmonitor {

// One received value: client handle, value, quality and time stamp.
using CDataUpdate = configdoc::CMonitorUpdate;

class CDataUpdateStore {
public:
    static constexpr size_t kFreeListCap = 256;

    void Put(DWORD clientHandle, const VARIANT& value, WORD quality, const FILETIME& timeStamp);
    // Takes the pending update of one handle; false when there is none.
    bool GetUpdate(DWORD clientHandle, CDataUpdate& update);
    // Takes the oldest pending update; false when nothing is pending.
    bool GetOldestUpdate(CDataUpdate& update);

    size_t PendingCount() const;
    size_t FreeCount() const;

private:
    using CChain = std::list<CDataUpdate>;
    // Moves the update out and its entry to the free chain (or frees it).
    void TakeLocked(CChain::iterator entry, CDataUpdate& update);

    mutable std::mutex m_lock;
    CChain m_pending; // oldest first
    CChain m_free;
    std::unordered_map<DWORD, CChain::iterator> m_index; // handle -> its pending update
};

} // namespace configmonitor
