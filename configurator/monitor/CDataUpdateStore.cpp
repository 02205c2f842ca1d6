/*
 * Keeps pending updates in one linked list and finds them by handle through an index of iterators
 * into it. Put fills or refreshes an entry; both Get methods share TakeLocked, which moves an
 * update out and parks its node for a later Put. A handle is in the index exactly while its entry
 * is in the pending list.
 */
#include "configurator/monitor/CDataUpdateStore.h"

#include <utility>

#include "platform/com/oleaut/OleAuto.h"

namespace configmonitor {

void CDataUpdateStore::Put(DWORD clientHandle, const VARIANT& value, WORD quality, const FILETIME& timeStamp)
{
    // Copied before the lock, by value: a reference would outlive the call
    // that lent it. The value it replaces is cleared after the lock.
    CComVariant copy;
    VariantCopyInd(&copy, &value);
    std::scoped_lock lock(m_lock);
    auto found = m_index.find(clientHandle);
    CChain::iterator entry;
    if (found != m_index.end()) {
        entry = found->second;
    } else {
        if (m_free.empty())
            m_pending.emplace_back();
        else
            m_pending.splice(m_pending.end(), m_free, m_free.begin());
        // Either branch leaves the new entry last, so it counts as the youngest; an entry found
        // above keeps its older place. List iterators survive splicing, which lets the index hold
        // them.
        entry = std::prev(m_pending.end());
        m_index.emplace(clientHandle, entry);
    }
    entry->clientHandle = clientHandle;
    std::swap(static_cast<VARIANT&>(entry->value), static_cast<VARIANT&>(copy));
    entry->quality = quality;
    entry->timeStamp = timeStamp;
}

bool CDataUpdateStore::GetUpdate(DWORD clientHandle, CDataUpdate& update)
{
    std::scoped_lock lock(m_lock);
    auto found = m_index.find(clientHandle);
    if (found == m_index.end()) return false;
    TakeLocked(found->second, update);
    return true;
}

bool CDataUpdateStore::GetOldestUpdate(CDataUpdate& update)
{
    std::scoped_lock lock(m_lock);
    if (m_pending.empty()) return false;
    TakeLocked(m_pending.begin(), update);
    return true;
}

// Call only with m_lock held. The index entry goes first, because the erase at the end can destroy
// the node that holds the handle.
void CDataUpdateStore::TakeLocked(CChain::iterator entry, CDataUpdate& update)
{
    m_index.erase(entry->clientHandle);
    update.clientHandle = entry->clientHandle;
    update.value = std::move(entry->value);
    update.quality = entry->quality;
    update.timeStamp = entry->timeStamp;
    if (m_free.size() < kFreeListCap)
        m_free.splice(m_free.end(), m_pending, entry);
    else
        m_pending.erase(entry);
}

size_t CDataUpdateStore::PendingCount() const
{
    std::scoped_lock lock(m_lock);
    return m_pending.size();
}

size_t CDataUpdateStore::FreeCount() const
{
    std::scoped_lock lock(m_lock);
    return m_free.size();
}

} // namespace configmonitor
