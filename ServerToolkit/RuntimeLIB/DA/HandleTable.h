// Server handles unique in the whole process: every group of every DA
// server object takes its handle from GroupHandles(), every item of every
// group from ItemHandles(), so a handle names one object in the process.
// Handles count up from 1, skip 0 and handles in use after they wrap. Each
// entry keeps a reference on its object.
//
// Threads: any; m_lock guards the table and is innermost (entries are
// released after it is left).
#pragma once

#include <unordered_map>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "platform/com/Atl.h"

template <class Itf>
class HandleTable {
public:
    // A new handle entered for object.
    OPCHANDLE Add(Itf* object)
    {
        std::scoped_lock lock(m_lock);
        OPCHANDLE handle = m_lastHandle;
        do {
            if (++handle == 0) handle = 1;
        } while (m_entries.contains(handle));
        m_entries.emplace(handle, CComPtr<Itf>(object));
        m_lastHandle = handle;
        return handle;
    }
    // The object of the handle with a reference, or null.
    CComPtr<Itf> Find(OPCHANDLE handle)
    {
        std::scoped_lock lock(m_lock);
        auto found = m_entries.find(handle);
        return found == m_entries.end() ? CComPtr<Itf>() : found->second;
    }
    // Takes the entry out; false when there was none.
    bool Remove(OPCHANDLE handle)
    {
        CComPtr<Itf> removed;   // released after the lock: it may be the last reference
        std::scoped_lock lock(m_lock);
        auto found = m_entries.find(handle);
        if (found == m_entries.end()) return false;
        removed = std::move(found->second);
        m_entries.erase(found);
        return true;
    }
    // Where the next Add starts counting (tests reach the wrap with it).
    void SetLastHandle(OPCHANDLE last)
    {
        std::scoped_lock lock(m_lock);
        m_lastHandle = last;
    }

private:
    std::mutex m_lock;
    OPCHANDLE m_lastHandle = 0;
    // Hashed: a million items' entries take less than in a tree, and a
    // handle is found at once.
    std::unordered_map<OPCHANDLE, CComPtr<Itf>> m_entries;
};

// The process's tables; never destroyed, since groups and items may still
// be released by object-layer workers while the process ends.
HandleTable<IOPCTKGroup>& GroupHandles();
HandleTable<IOPCTKItem>& ItemHandles();
