// Server handles unique in the whole process: every group of every DA
// server object takes its handle from GroupHandles(), every item of every
// group from ItemHandles(), so a handle names one object in the process.
// Handles count up from 1, skip 0 and handles in use after they wrap. Each
// entry keeps a reference on its object.
//
// Threads: any; m_lock guards the table and is innermost (entries are
// released after it is left).
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "platform/com/Atl.h"

template <class Itf> class HandleTable {
public:
    // A new handle entered for object (not null).
    OPCHANDLE Add(Itf* object)
    {
        std::scoped_lock lock(m_lock);
        OPCHANDLE handle = m_lastHandle;
        do {
            if (++handle == 0) handle = 1;
        } while (InUseLocked(handle));
        auto page = m_pages.find(handle / kPageSize);
        if (page == m_pages.end()) page = m_pages.emplace(handle / kPageSize, std::make_unique<CPage>()).first;
        page->second->slots[handle % kPageSize] = object;
        ++page->second->used;
        m_lastHandle = handle;
        return handle;
    }
    // The object of the handle with a reference, or null.
    CComPtr<Itf> Find(OPCHANDLE handle)
    {
        std::scoped_lock lock(m_lock);
        CComPtr<Itf>* slot = FindSlotLocked(handle);
        return slot == nullptr ? CComPtr<Itf>() : *slot;
    }
    // Takes the entry out; false when there was none.
    bool Remove(OPCHANDLE handle)
    {
        CComPtr<Itf> removed; // released after the lock: it may be the last reference
        std::unique_ptr<CPage> emptied;
        std::scoped_lock lock(m_lock);
        auto page = m_pages.find(handle / kPageSize);
        if (page == m_pages.end() || page->second->slots[handle % kPageSize] == nullptr) return false;
        removed = std::move(page->second->slots[handle % kPageSize]);
        if (--page->second->used == 0) {
            emptied = std::move(page->second);
            m_pages.erase(page);
        }
        return true;
    }
    // Where the next Add starts counting (tests reach the wrap with it).
    void SetLastHandle(OPCHANDLE last)
    {
        std::scoped_lock lock(m_lock);
        m_lastHandle = last;
    }

private:
    // Handles are given out in order, so entries live in pages of
    // consecutive handles: a million items take a pointer each and a page
    // per 256, where a hashed entry took a node and a bucket each.
    static constexpr OPCHANDLE kPageSize = 256;
    struct CPage {
        std::array<CComPtr<Itf>, kPageSize> slots;
        DWORD used = 0;
    };

    CComPtr<Itf>* FindSlotLocked(OPCHANDLE handle)
    {
        auto page = m_pages.find(handle / kPageSize);
        return page == m_pages.end() ? nullptr : std::addressof(page->second->slots[handle % kPageSize]);
    }
    bool InUseLocked(OPCHANDLE handle)
    {
        CComPtr<Itf>* slot = FindSlotLocked(handle);
        return slot != nullptr && *slot != nullptr;
    }

    std::mutex m_lock;
    OPCHANDLE m_lastHandle = 0;
    std::unordered_map<OPCHANDLE, std::unique_ptr<CPage>> m_pages; // by handle / kPageSize
};

// The process's tables; never destroyed, since groups and items may still
// be released by object-layer workers while the process ends.
HandleTable<IOPCTKGroup>& GroupHandles();
HandleTable<IOPCTKItem>& ItemHandles();
