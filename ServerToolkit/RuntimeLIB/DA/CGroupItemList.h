// The items of a group in server-handle order, each held with a reference:
// one vector of entries sorted by handle. Handles count up, so an added item
// goes at the end; a removed one leaves a hole (its handle, no item) that
// keeps the order, and the holes go once they outnumber the items. Sixteen
// bytes an item, where a node of an ordered tree took sixty-four.
//
// Threads: the group's item lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "platform/com/Atl.h"

class CGroupItemList {
public:
    struct CEntry {
        OPCHANDLE handle = 0;
        CComPtr<IOPCTKItem> item; // null: a hole
    };

    // Walks the items, skipping the holes.
    class const_iterator {
    public:
        const_iterator(const CEntry* at, const CEntry* end) : m_at(at), m_end(end) { Skip(); }
        const CEntry& operator*() const { return *m_at; }
        const CEntry* operator->() const { return m_at; }
        const_iterator& operator++()
        {
            ++m_at;
            Skip();
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

    private:
        void Skip()
        {
            while (m_at != m_end && !m_at->item) ++m_at;
        }
        const CEntry* m_at;
        const CEntry* m_end;
    };

    const_iterator begin() const { return {m_entries.data(), m_entries.data() + m_entries.size()}; }
    const_iterator end() const
    {
        const CEntry* last = m_entries.data() + m_entries.size();
        return {last, last};
    }
    size_t size() const { return m_entries.size() - m_holes; }
    bool empty() const { return size() == 0; }

    // False when memory ran out (nothing changed) or the handle is there.
    bool Insert(OPCHANDLE handle, IOPCTKItem* item)
    {
        try {
            if (m_entries.empty() || m_entries.back().handle < handle) {
                m_entries.push_back(CEntry{handle, item});
                return true;
            }
            // After the handles wrapped: in its place.
            auto at = Find(handle);
            if (at != m_entries.end() && at->handle == handle) {
                if (at->item) return false;
                at->item = item; // the hole of the same handle
                --m_holes;
                return true;
            }
            m_entries.insert(at, CEntry{handle, item});
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Takes the item out; false when it was not there.
    bool Erase(OPCHANDLE handle)
    {
        auto at = Find(handle);
        if (at == m_entries.end() || at->handle != handle || !at->item) return false;
        at->item.Release();
        if (++m_holes > m_entries.size() / 2) Compact();
        return true;
    }

private:
    std::vector<CEntry>::iterator Find(OPCHANDLE handle)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), handle,
                                [](const CEntry& entry, OPCHANDLE h) { return entry.handle < h; });
    }
    void Compact()
    {
        std::erase_if(m_entries, [](const CEntry& entry) { return !entry.item; });
        m_holes = 0;
        if (m_entries.capacity() > 2 * m_entries.size() + 16) m_entries.shrink_to_fit();
    }

    std::vector<CEntry> m_entries;
    size_t m_holes = 0;
};
