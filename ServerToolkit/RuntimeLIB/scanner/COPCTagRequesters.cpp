// COPCTag: the requesters that want the tag's sub-items polled, with their
// rates and items, and the channel that polls it.
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/win/WinString.h"

// Asks each requester anew and takes the smallest answer. One whose query fails is passed over,
// and if none answers the result is kNoScanRate. Rates of 500 and 100 give 100.
DWORD COPCTag::LowestRequesterRate(const CRequesterEntry& entry)
{
    DWORD lowest = kNoScanRate;
    for (const auto& registration : entry.registrations) {
        DWORD rate = kNoScanRate;
        if (SUCCEEDED(registration.requester->GetUpdateRate(&rate))) lowest = std::min(lowest, rate);
    }
    return lowest;
}

// Builds a new list and leaves this one untouched, so a copy that shares the old vector does not
// change under its reader. A single registration is kept inline in m_one, without a vector; the
// second moves both into a shared one.
COPCTag::CRegistrationList COPCTag::CRegistrationList::With(CRegistration added) const
{
    CRegistrationList list;
    if (size() == 0) {
        list.m_one = std::move(added);
        return list;
    }
    auto many = std::make_shared<std::vector<CRegistration>>(begin(), end());
    many->push_back(std::move(added));
    list.m_many = std::move(many);
    return list;
}

// The index must be below size(). Like With, it returns a new list instead of editing the shared
// vector. Removing from a list of one gives an empty list.
COPCTag::CRegistrationList COPCTag::CRegistrationList::Without(size_t index) const
{
    CRegistrationList list;
    if (size() == 2) {
        // Of two, the survivor is the other one: index 0 keeps element 1, and index 1 keeps
        // element 0. It goes back to the inline slot.
        list.m_one = begin()[1 - index];
        return list;
    }
    if (size() > 2) {
        auto many = std::make_shared<std::vector<CRegistration>>(begin(), end());
        many->erase(many->begin() + std::ptrdiff_t(index));
        list.m_many = std::move(many);
    }
    return list;
}

HRESULT COPCTag::AddRequesterEntry(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item, bool* firstOfSubItem)
{
    // The callers already hold this lock, so it has to be recursive. The order is requester lock
    // first, value lock inside it; taking them the other way round elsewhere could deadlock.
    std::scoped_lock lock(m_requesterLock);
    // Before a store can tell it: from then on it follows the tag again.
    item->StopFollowingSamples();
    // Asked before the value lock is taken, so that no call into the item runs while stores are
    // held up.
    const bool everySample = item->NeedsEverySample() == S_OK;
    CSubItemMap<CRequesterEntry>::iterator entry;
    {
        // Stores read the entries under the value lock alone.
        std::scoped_lock valueLock(m_valueLock);
        bool inserted = false;
        std::tie(entry, inserted) = m_requesters.try_emplace(subItemId);
        *firstOfSubItem = inserted;
        // The pair is not checked for duplicates: adding it twice makes two registrations, and
        // each needs its own removal.
        entry->second.registrations = entry->second.registrations.With({requester, item});
        // The newcomer has not seen the last sample: the next goes to all.
        entry->second.resend = true;
        if (everySample) ++entry->second.everySampleItems;
    }
    NoteFirstItemLocked();
    DWORD rate = kNoScanRate;
    HRESULT hr = requester->GetUpdateRate(&rate);
    if (FAILED(hr)) return hr;
    // A newcomer can only lower the rates, so no recount is needed. If the sub-item stands at 500
    // and the tag at 200, a rate of 300 lowers the sub-item alone, and 100 lowers both.
    if (rate < entry->second.rate) {
        entry->second.rate = rate;
        if (rate < m_scanRate) m_scanRate = rate;
    }
    return S_OK;
}

HRESULT COPCTag::RemoveRequesterEntry(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item,
                                      bool* lastOfSubItem)
{
    std::scoped_lock lock(m_requesterLock);
    *lastOfSubItem = false;
    auto entry = m_requesters.find(subItemId);
    if (entry == m_requesters.end()) return E_INVALIDARG;
    // A reference into the map entry: it dies with the erase below, and iterators taken from it
    // are of no use once the list is replaced.
    const CRegistrationList& registrations = entry->second.registrations;
    // The item's registration with this requester, else its only one.
    auto found = std::find_if(registrations.begin(), registrations.end(),
                              [&](const CRegistration& r) { return r.item.p == item && r.requester.p == requester; });
    if (found == registrations.end())
        found = std::find_if(registrations.begin(), registrations.end(),
                             [&](const CRegistration& r) { return r.item.p == item; });
    if (found == registrations.end()) return E_INVALIDARG;
    const bool everySample = item->NeedsEverySample() == S_OK;
    {
        // Stores read the entries under the value lock alone.
        std::scoped_lock valueLock(m_valueLock);
        if (everySample && entry->second.everySampleItems != 0) --entry->second.everySampleItems;
        if (registrations.size() == 1) {
            // The entry goes together with its last registration, so no entry is left with an
            // empty list. NoteFirstItemLocked relies on this.
            m_requesters.erase(entry);
            *lastOfSubItem = true;
        } else {
            entry->second.registrations = registrations.Without(size_t(found - registrations.begin()));
        }
    }
    // Once no store can tell it any more.
    item->StopFollowingSamples();
    if (!*lastOfSubItem) entry->second.rate = LowestRequesterRate(entry->second);
    NoteFirstItemLocked();
    // The slowest requester may have left while faster ones of other
    // sub-items stay: the scan rate is the smallest over every entry.
    DWORD lowest = kNoScanRate;
    // With sub-items at 100 and 500, removing the first brings the tag to 500. With no entries
    // left the rate is kNoScanRate.
    for (const auto& [sub, remaining] : m_requesters) lowest = std::min(lowest, remaining.rate);
    m_scanRate = lowest;
    return S_OK;
}

// The order matters: the entry is added first so that m_scanRate already counts the newcomer when
// RefreshChannel picks a channel by that rate. S_OK says the tag had no requesters before, S_FALSE
// that it had some.
STDMETHODIMP COPCTag::AddRequester(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item)
{
    if (requester == nullptr || item == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_requesterLock);
    const bool hadRequesters = !m_requesters.empty();
    bool first = false;
    HRESULT hr = AddRequesterEntry(requester, subItemId, item, &first);
    if (FAILED(hr)) return hr;
    BOOL flag = 0;
    // The counter moves only when the requester says yes, and the hook runs only on the step from
    // 0 to 1. A second background user raises the count to 2 without another call.
    if (SUCCEEDED(requester->IsBackgroundUser(&flag)) && flag && ++m_backgroundUsers == 1) OnFirstBackgroundUser();
    flag = 0;
    if (SUCCEEDED(requester->IsForegroundUser(&flag)) && flag && ++m_foregroundUsers == 1) OnFirstForegroundUser();
    if (FAILED(hr = RefreshChannel())) return hr;
    // The channel polls sub-items, not requesters, so later requesters of the same sub-item queue
    // nothing here.
    if (first && m_channel) {
        hr = m_channel->QueueAdd(this, subItemId);
        if (hr == kChannelStopped) {
            // The channel ran empty and stopped after the scanner handed it
            // out: a new one takes the pair.
            DetachChannel();
            if (SUCCEEDED(hr = RefreshChannel())) hr = m_channel->QueueAdd(this, subItemId);
        }
        if (FAILED(hr)) return hr;
    }
    return hadRequesters ? S_FALSE : S_OK;
}

STDMETHODIMP COPCTag::RemoveRequester(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item)
{
    if (requester == nullptr || item == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_requesterLock);
    bool last = false;
    HRESULT hr = RemoveRequesterEntry(requester, subItemId, item, &last);
    if (FAILED(hr)) return hr;
    BOOL flag = 0;
    // The requester is asked again instead of its earlier answer being remembered, so it must
    // answer as it did in AddRequester or the counters drift. The hook runs on the step from 1 to
    // 0.
    if (SUCCEEDED(requester->IsForegroundUser(&flag)) && flag && --m_foregroundUsers == 0) OnLastForegroundUser();
    flag = 0;
    if (SUCCEEDED(requester->IsBackgroundUser(&flag)) && flag && --m_backgroundUsers == 0) OnLastBackgroundUser();
    // Polling of the sub-item ends with its last registration. This comes before DetachChannel,
    // which drops the pointer and tells the channel nothing.
    if (last && m_channel) {
        if (FAILED(hr = m_channel->QueueRemove(this, subItemId))) return hr;
    }
    if (m_requesters.empty()) {
        DetachChannel();
        return S_OK;
    }
    hr = RefreshChannel();
    // S_FALSE tells the caller that other requesters remain; S_OK above means the tag has none
    // left.
    return FAILED(hr) ? hr : S_FALSE;
}

// Touches just the sub-items this requester is registered for. The requester must already report
// the new rate from GetUpdateRate, since the slower case asks for it again.
STDMETHODIMP COPCTag::UpdateRequesterRate(IOPCTKRequester* requester, DWORD rateMs)
{
    {
        std::scoped_lock lock(m_requesterLock);
        for (auto& [sub, entry] : m_requesters) {
            if (std::none_of(entry.registrations.begin(), entry.registrations.end(),
                             [&](const CRegistration& r) { return r.requester.p == requester; }))
                continue;
            if (rateMs < entry.rate) {
                entry.rate = rateMs;
                if (rateMs < m_scanRate) m_scanRate = rateMs;
            } else {
                // A slower rate may leave another requester as the fastest, so the minimum is
                // taken afresh: if 100 becomes 1000 beside a requester at 500, the entry goes to
                // 500.
                entry.rate = LowestRequesterRate(entry);
            }
        }
    }
    RefreshChannel();
    return S_OK;
}

// Makes the channel fit the tag's scan rate. Without a channel it attaches one but queues no
// sub-items; that is left to the caller. With one of the wrong rate it moves the tag over,
// sub-items included.
HRESULT COPCTag::RefreshChannel()
{
    std::scoped_lock lock(m_requesterLock);
    const DWORD scanRate = m_scanRate;
    if (!m_channel) {
        CComPtr<IOPCTKChannel> channel;
        HRESULT hr = AttachToChannel(&channel);
        if (FAILED(hr)) return hr;
        SetChannel(channel);
        return S_OK;
    }
    DWORD channelRate = 0;
    HRESULT hr = m_channel->GetRate(&channelRate);
    if (FAILED(hr)) return hr;
    // A channel never polls faster than every 2 ms.
    if (scanRate == kNoScanRate || std::max<DWORD>(scanRate, 2) == channelRate) return S_OK;
    // Leaving the old channel before joining the new one keeps the tag from being registered with
    // both at once.
    m_channel->RemoveTag(this);
    CComPtr<IOPCTKChannel> channel;
    if (FAILED(hr = AttachToChannel(&channel))) return hr;
    // The new channel knows nothing of this tag, so every sub-item with requesters is queued
    // again.
    for (const auto& [sub, entry] : m_requesters) channel->QueueAdd(this, sub);
    SetChannel(channel);
    return S_OK;
}

void COPCTag::DetachChannel()
{
    std::scoped_lock lock(m_requesterLock);
    m_channel.Release();
}

HRESULT COPCTag::AttachToChannel(IOPCTKChannel** channel)
{
    if (m_scanner == nullptr) return E_FAIL;
    return m_scanner->FindOrCreateChannel(GetChannelName().c_str(), m_scanRate, channel);
}

// The rate is part of the name, so tags with equal scan rates ask the scanner for the same
// channel: 250 gives $$Default@250.
std::u16string COPCTag::GetChannelName()
{
    return u"$$Default@" + win::Utf8ToUtf16(std::to_string(m_scanRate.load()));
}

STDMETHODIMP COPCTag::SetChannel(IOPCTKChannel* channel)
{
    std::scoped_lock lock(m_requesterLock);
    // S_FALSE means nothing changed. A null channel is accepted and clears the current one.
    if (m_channel.p == channel) return S_FALSE;
    m_channel = channel;
    return S_OK;
}

STDMETHODIMP COPCTag::GetChannel(IOPCTKChannel** channel)
{
    if (channel == nullptr) return E_POINTER;
    std::scoped_lock lock(m_requesterLock);
    *channel = nullptr;
    if (!m_channel) return S_FALSE;
    // CopyTo adds a reference that the caller must release. Without a channel the result is null
    // with S_FALSE, which SUCCEEDED does not tell apart, so check the pointer.
    return m_channel.CopyTo(channel);
}

// Counts registrations, not distinct requesters: one requester with two items on the sub-item
// counts as 2. An unknown sub-item gives 0 and still succeeds.
STDMETHODIMP COPCTag::GetRequesterCount(DWORD subItemId, DWORD* count)
{
    if (count == nullptr) return E_POINTER;
    std::scoped_lock lock(m_requesterLock);
    auto entry = m_requesters.find(subItemId);
    *count = entry == m_requesters.end() ? 0 : DWORD(entry->second.registrations.size());
    return S_OK;
}

STDMETHODIMP COPCTag::GetTotalRequesterCount(DWORD* count)
{
    if (count == nullptr) return E_POINTER;
    std::scoped_lock lock(m_requesterLock);
    *count = 0;
    for (const auto& [sub, entry] : m_requesters) *count += DWORD(entry.registrations.size());
    return S_OK;
}

STDMETHODIMP COPCTag::GetSubItemRate(DWORD subItemId, DWORD* rateMs)
{
    if (rateMs == nullptr) return E_POINTER;
    std::scoped_lock lock(m_requesterLock);
    auto entry = m_requesters.find(subItemId);
    *rateMs = entry == m_requesters.end() ? kNoScanRate : entry->second.rate;
    return S_OK;
}

// The sub-item is ignored: the count covers the whole tag, as it does for foreground users.
STDMETHODIMP COPCTag::HasBackgroundUsers(DWORD, BOOL* has)
{
    if (has == nullptr) return E_POINTER;
    *has = m_backgroundUsers != 0;
    return S_OK;
}

STDMETHODIMP COPCTag::HasForegroundUsers(DWORD, BOOL* has)
{
    if (has == nullptr) return E_POINTER;
    *has = m_foregroundUsers != 0;
    return S_OK;
}

// Call it with the requester lock held, after every change to the entries. Taking the first
// registration without a check is sound because an entry exists only while it has one.
void COPCTag::NoteFirstItemLocked()
{
    const void* first = m_requesters.empty() ? nullptr : m_requesters.begin()->second.registrations.begin()->item.p;
    // Stored as an untyped pointer without a reference, so it can serve for comparing identity but
    // must not be used to reach the item. Relaxed order publishes nothing beyond the pointer
    // value.
    m_firstItem.store(first, std::memory_order_relaxed);
}
