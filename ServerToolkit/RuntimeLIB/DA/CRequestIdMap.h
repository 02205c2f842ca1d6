// A process-wide map of the ids of pending asynchronous requests: ids are
// drawn from a 32-bit counter that wraps, never 0 and never one still held
// by a live request; each entry keeps its request alive until it is
// unregistered. Any thread; one lock guards counter and map.
#pragma once

#include <map>
#include <mutex>

#include "platform/com/ole/AtlCom.h"

class CRequestIdMap {
public:
    explicit CRequestIdMap(DWORD counter = 0) : m_counter(counter) {}

    DWORD Register(IUnknown* request)
    {
        std::scoped_lock lock(m_lock);
        do {
            if (++m_counter == 0) m_counter = 1;
        } while (m_requests.count(m_counter) != 0);
        m_requests.emplace(m_counter, request);
        return m_counter;
    }
    // The entry's reference is released outside the lock: it may be the
    // request's last.
    void Unregister(DWORD id)
    {
        CComPtr<IUnknown> released;
        std::scoped_lock lock(m_lock);
        auto found = m_requests.find(id);
        if (found == m_requests.end()) return;
        released.Attach(found->second.Detach());
        m_requests.erase(found);
    }

private:
    std::mutex m_lock;
    DWORD m_counter;
    std::map<DWORD, CComPtr<IUnknown>> m_requests;
};
