/*
 * Keeps a tag's latest sample per sub-item, tells the registered items of new ones and answers for
 * the tag's expiry, usage, properties and set-up. Sub-item 0 is the value itself; other ids are
 * properties. Samples enter through UpdateValue, which checks the read right, or directly through
 * StoreValue, which keeps them under m_valueLock and then calls the items unlocked. Cached reads
 * take the same lock, and the expiry times are worked out from the stored read time. Shutdown
 * stores a last bad sample everywhere, after which property reads and writes are refused.
 * Process-wide counters are spread over cache lines to keep storing threads apart.
 */
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <string_view>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/Prefetch.h"
#include "ServerToolkit/RuntimeLIB/core/public/RuntimeCounters.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/opc/OpcError.h"

CInstanceCounter COPCTag::s_instances;
// Raised with release order after m_shutDown is set, so a thread that acquires the new count also
// sees that tag's flag.
std::atomic<ULONGLONG> COPCTag::s_shutdowns{0};

namespace {

// A FILETIME counts units of 100 ns, so one millisecond is 10000 of them.
constexpr ULONGLONG kTicksPerMs = 10000;
// These three properties are answered by the tag itself; other ids go to the address space.
constexpr DWORD kPropertyItemId = 5000;
constexpr DWORD kPropertyUsageCount = 5002;
constexpr DWORD kPropertyExpired = 5008;
// What a store tells of an item first: its object's first lines.
constexpr size_t kItemBytes = 192;

// A count that many threads add to at once: each thread adds on a stripe
// in a cache line of its own, so device threads storing samples together
// do not take turns at one line; a read sums the stripes.
template <class T> class CStripedCount {
public:
    void Add(std::memory_order order = std::memory_order_relaxed) { m_stripes[Stripe()].value.fetch_add(1, order); }
    // The stripes are read one after another, so adds made meanwhile may or may not be in the sum.
    T Load(std::memory_order order = std::memory_order_relaxed) const
    {
        T sum = 0;
        for (const CStripe& stripe : m_stripes) sum += stripe.value.load(order);
        return sum;
    }
    void Clear()
    {
        for (CStripe& stripe : m_stripes) stripe.value.store(0, std::memory_order_relaxed);
    }

private:
    static constexpr size_t kStripes = 16;
    struct alignas(64) CStripe {
        std::atomic<T> value{0};
    };
    // Threads are numbered in the order of their first add, modulo 16: numbers 0 and 16 share
    // stripe 0. Sharing is correct because Add uses fetch_add; it only costs contention.
    static size_t Stripe()
    {
        static std::atomic<size_t> next{0};
        thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
        return mine;
    }
    std::array<CStripe, kStripes> m_stripes;
};

// The counts that device reads, writes and every store add to: each
// thread adds on a slot of its own, in a cache line of its own, with a
// plain store, so that a poll takes no locked instruction per value for
// them. A thread's slot passes to a later thread when it ends, its counts
// kept; threads beyond the slots share one and add with a locked add. A
// read sums the slots; a clear notes the sums as the new zero.
class CThreadCounts {
public:
    enum Kind : size_t { kDeviceReads, kDeviceWrites, kCacheUpdates, kKinds };

    // A slot of its own is written by one thread alone, so a load and a store lose nothing. The
    // shared slot has several writers and needs the locked add.
    void Add(Kind kind)
    {
        CSlot& slot = Mine();
        std::atomic<ULONGLONG>& count = slot.counts[kind];
        if (&slot == &m_shared)
            count.fetch_add(1, std::memory_order_relaxed);
        else
            count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // Both with the statistics lock held.
    ULONGLONG Load(Kind kind) const { return Sum(kind) - m_zero[kind]; }
    // The slots themselves must not be zeroed: their owners add with plain stores, and one could
    // write its old count plus one over the zero. With a sum of 120 noted here and 5 adds
    // afterwards, Load gives 5.
    void Clear()
    {
        for (size_t kind = 0; kind < kKinds; ++kind) m_zero[kind] = Sum(Kind(kind));
    }

private:
    // Aligned to 64 bytes so that two threads' slots never lie in the same cache line.
    struct alignas(64) CSlot {
        std::array<std::atomic<ULONGLONG>, kKinds> counts{};
        std::atomic<bool> taken{false};
    };
    // Holds a slot for its thread's life.
    class CHolder {
    public:
        // Takes the first free slot and falls back to the shared one when none is free. The
        // acquire pairs with the release in the destructor, so a new owner sees the last counts of
        // the one before and adds on top of them.
        explicit CHolder(CThreadCounts& counts) : m_slot(&counts.m_shared)
        {
            for (CSlot& slot : counts.m_slots)
                if (!slot.taken.exchange(true, std::memory_order_acquire)) {
                    m_slot = &slot;
                    break;
                }
            m_shared = m_slot == &counts.m_shared;
        }
        ~CHolder()
        {
            // The shared slot was never marked as taken, so there is nothing to give back for it.
            if (!m_shared) m_slot->taken.store(false, std::memory_order_release);
        }
        CSlot& Slot() const { return *m_slot; }

    private:
        CSlot* m_slot;
        bool m_shared;
    };

    CSlot& Mine()
    {
        // The holder belongs to the thread and not to this object, so a second CThreadCounts would
        // be handed slots of the first. The search for a slot runs once per thread, on its first
        // add.
        thread_local const CHolder holder(*this);
        return holder.Slot();
    }
    ULONGLONG Sum(Kind kind) const
    {
        ULONGLONG sum = m_shared.counts[kind].load(std::memory_order_relaxed);
        for (const CSlot& slot : m_slots) sum += slot.counts[kind].load(std::memory_order_relaxed);
        return sum;
    }

    static constexpr size_t kSlots = 64;
    std::array<CSlot, kSlots> m_slots;
    CSlot m_shared;
    // Guarded by g_statisticsLock, unlike the slots.
    std::array<ULONGLONG, kKinds> m_zero{};
};

// The tag statistics; reads and the clear take the lock.
std::mutex g_statisticsLock;
// These two totals are locked adds on one variable and are not reset by ClearPerformanceCounts.
std::atomic<LONG> g_requestedTags{0};
std::atomic<LONG> g_releasedTags{0};
CThreadCounts g_counts; // device reads and writes, stores
// Stores that renewed a tag's times without telling its items; never cleared.
CStripedCount<ULONGLONG> g_timesRenewed;

bool IsGood(WORD quality)
{
    // The mask keeps the two main quality bits and drops the substatus: 0xD8 masked with 0xC0 is
    // 0xC0 and still counts as good.
    return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
}

// A copy of source in destination; a failed copy leaves a VT_ERROR value
// carrying the failure.
void CopyOrError(VARIANT* destination, const VARIANT* source)
{
    HRESULT hr = VariantCopy(destination, source);
    if (FAILED(hr)) {
        VariantClear(destination);
        destination->vt = VT_ERROR;
        destination->scode = hr;
    }
}

} // namespace

COPCTag::COPCTag()
{
    // A polled tag keeps one sample: its id takes the room the sample leaves.
    static_assert(sizeof(CSubItemMap<CSample>::value_type) == sizeof(CSample));
    s_instances.Construct();
}

COPCTag::~COPCTag()
{
    m_channel.Release();
    // Only a successful SetPositions sets these two. The position is given back here, while
    // m_addressSpace still holds its reference.
    if (m_leafPosition && m_addressSpace) m_addressSpace->ReleaseLeafPos(m_leafPosition);
    s_instances.Destruct();
}

FILETIME COPCTag::Now()
{
    FILETIME now{};
    OsFileTimeNow(&now);
    return now;
}

// ---- Statistics ------------------------------------------------------------------

LONG COPCTag::ReadStatistic(LONG counterId)
{
    // The lock keeps Load's sum and its noted zero consistent with a clear running at the same
    // time.
    std::scoped_lock lock(g_statisticsLock);
    switch (counterId) {
    case kCounterRequestedTagTotal: return g_requestedTags.load();
    case kCounterReleasedTagTotal: return g_releasedTags.load();
    // The counts are 64 bits wide and are cut to a LONG here, so a large enough count wraps. The
    // writes use the id right after the reads.
    case kCounterTagDeviceReads: return LONG(g_counts.Load(CThreadCounts::kDeviceReads));
    case kCounterTagDeviceReads + 1: return LONG(g_counts.Load(CThreadCounts::kDeviceWrites));
    case kCounterTagCacheUpdates: return LONG(g_counts.Load(CThreadCounts::kCacheUpdates));
    default: return 0;
    }
}

void COPCTag::ClearPerformanceCounts()
{
    std::scoped_lock lock(g_statisticsLock);
    g_counts.Clear();
}

ULONGLONG COPCTag::TimesRenewedCount()
{
    // The acquire pairs with the release in StoreValue: a caller that sees a raised count also
    // sees the times renewed before it.
    return g_timesRenewed.Load(std::memory_order_acquire);
}

void COPCTag::CountDeviceRead()
{
    g_counts.Add(CThreadCounts::kDeviceReads);
}

void COPCTag::CountDeviceWrite()
{
    g_counts.Add(CThreadCounts::kDeviceWrites);
}

STDMETHODIMP COPCTag::CountRequest()
{
    ++g_requestedTags;
    return S_OK;
}

STDMETHODIMP COPCTag::CountRelease()
{
    ++g_releasedTags;
    return S_OK;
}

// ---- Samples ----------------------------------------------------------------------

void COPCTag::PrefetchFirstItem() const
{
    // A relaxed load is enough because the pointer is only handed on as an address to fetch; no
    // reference is taken.
    if (const void* item = m_firstItem.load(std::memory_order_relaxed)) PrefetchObjectForWrite(item, kItemBytes);
}

bool COPCTag::TryGetSample(DWORD subItemId, CSample& sample)
{
    // The sample is copied out so that callers can use it after the lock is gone. Without a sample
    // the caller's object is left as it was.
    std::scoped_lock lock(m_valueLock);
    auto found = m_samples.find(subItemId);
    if (found == m_samples.end()) return false;
    sample = found->second;
    return true;
}

// Keeps a reading as the sub-item's sample and tells the items when needed. S_OK means it was
// kept, S_FALSE that a newer reading was already there. No access right is checked here;
// UpdateValue does that.
STDMETHODIMP COPCTag::StoreValue(DWORD subItemId, const FILETIME* lastReadTime, const FILETIME* sampleTime,
                                 WORD quality, const VARIANT* value, HRESULT result)
{
    if (lastReadTime == nullptr || sampleTime == nullptr || value == nullptr) return E_POINTER;
    // Counted before the age check, so a reading refused as overtaken counts too.
    g_counts.Add(CThreadCounts::kCacheUpdates);
    // Kept first, then told: a sample equal to the one every item was last
    // told of changes no item's cache, so it only renews the times. The
    // requester entries change under the value lock too: the items to tell
    // are known under it in the same pass, and held only when they are told.
    CRegistrationList::CHeldItems items;
    {
        bool notify = true;
        std::scoped_lock lock(m_valueLock);
        auto entry = m_requesters.find(subItemId);
        bool resend = false, everySample = false;
        if (entry != m_requesters.end()) {
            // The request is good for one sample, so it is taken away here and given back below if
            // this reading is refused.
            resend = std::exchange(entry->second.resend, false);
            everySample = entry->second.everySampleItems != 0;
        }
        {
            // The first store for a sub-item creates its entry here. The reference is used only
            // while the lock is held.
            CSample& sample = m_samples[subItemId];
            // A reading taken before the one kept is not kept over it.
            if (IsOvertaken(*lastReadTime, sample.lastReadTime)) {
                if (resend) entry->second.resend = true;
                return S_FALSE;
            }
            // Result and quality must agree: S_OK with quality 0xC0 does, and so does a failure
            // with quality 0. S_OK with the uncertain quality 0x40 does not, and such a reading is
            // not kept as it came.
            const bool asIs = SUCCEEDED(result) == IsGood(quality);
            // Equality counts only against a sample that was kept as it came and that no store is
            // still telling, or told in an unsure order. The value comparison stands last so that
            // the cheap tests can spare it.
            const bool same = asIs && sample.asIs && !sample.overlap && sample.notifying == 0 &&
                              sample.result == result && sample.quality == quality &&
                              VariantEqual(sample.value, *value);
            notify = !same || resend || everySample;
            // The first item's object is fetched while the sample is kept.
            if (notify && entry != m_requesters.end() && entry->second.registrations.size() != 0)
                PrefetchObjectForWrite(entry->second.registrations.begin()->item.p, kItemBytes);
            // Renewed for each kept reading, whatever it holds, because expiry and the overtaken
            // check are measured from it.
            sample.lastReadTime = *lastReadTime;
            if (asIs) {
                sample.sampleTime = *sampleTime;
                sample.quality = quality;
                if (!same) CopyOrError(&sample.value, value);
                sample.result = result;
            } else {
                // A contradictory reading is cached as a failure with no value, quality or sample
                // time. The items below are still told the arguments as they came in.
                sample.sampleTime = FILETIME{};
                sample.quality = 0;
                sample.value.Clear();
                sample.result = E_UNEXPECTED;
            }
            // If copying the value failed, the sample holds a VT_ERROR the source did not have.
            // Clearing asIs makes the next equal reading count as different, so that the copy is
            // tried again.
            sample.asIs = asIs && (sample.value.vt != VT_ERROR || value->vt == VT_ERROR);
            if (notify) {
                // Two stores telling the items at once may reach them in
                // either order: the next sample then goes to them whatever
                // it holds.
                sample.overlap = sample.notifying != 0;
                // Raised under the lock and lowered at the end of this method. If a second store
                // arrives while the first is telling, it finds 1, sets overlap and makes it 2. The
                // next store after both are done notifies whatever it holds, and clears overlap
                // since it finds 0.
                ++sample.notifying;
            }
        }
        if (!notify) {
            // Counted once renewed: a tick that counts as before knows its
            // items need not catch up with their tags.
            g_timesRenewed.Add(std::memory_order_release);
            return S_OK;
        }
        // The items are told unlocked (they may call straight back), from
        // the list as it is now; it holds them while they are told.
        if (entry != m_requesters.end()) items = entry->second.registrations.Hold();
    }
    // Each item gets fresh copies because UpdateIfChanged takes them by non-const pointer: what
    // one item changes must not reach the next.
    items.ForEach([&](IOPCTKItem* item) {
        HRESULT error = result;
        FILETIME updateTime = *lastReadTime, timeStamp = *sampleTime;
        WORD itemQuality = quality;
        CComVariant itemValue;
        CopyOrError(&itemValue, value);
        item->UpdateIfChanged(&error, &updateTime, &timeStamp, &itemQuality, &itemValue);
    });
    // The sample is looked up again, as the map was open to others while the items were told. The
    // test for zero keeps the count from wrapping if the entry was replaced meanwhile.
    std::scoped_lock lock(m_valueLock);
    if (auto found = m_samples.find(subItemId); found != m_samples.end() && found->second.notifying != 0)
        --found->second.notifying;
    return S_OK;
}

STDMETHODIMP COPCTag::ResendNextSample(DWORD subItemId)
{
    std::scoped_lock lock(m_valueLock);
    // Without a requester entry nothing is noted, and the call still succeeds.
    if (auto entry = m_requesters.find(subItemId); entry != m_requesters.end()) entry->second.resend = true;
    return S_OK;
}

STDMETHODIMP COPCTag::GetStoredTimes(DWORD subItemId, FILETIME* lastReadTime, FILETIME* sampleTime)
{
    if (lastReadTime == nullptr || sampleTime == nullptr) return E_POINTER;
    std::scoped_lock lock(m_valueLock);
    auto found = m_samples.find(subItemId);
    // While a store is telling the items, the kept times may be ahead of what the items have. The
    // caller then gets S_FALSE and untouched times, as if there were no sample.
    if (found == m_samples.end() || found->second.notifying != 0) return S_FALSE;
    *lastReadTime = found->second.lastReadTime;
    *sampleTime = found->second.sampleTime;
    return S_OK;
}

STDMETHODIMP COPCTag::UpdateValue(DWORD subItemId, const FILETIME* lastReadTime, const FILETIME* sampleTime,
                                  WORD quality, const VARIANT* value, HRESULT result)
{
    DWORD rights = 0;
    HRESULT hr = GetAccessRights(subItemId, &rights);
    if (FAILED(hr)) return hr;
    // A value for a sub-item that may not be read is dropped, with the success code of the rights
    // query as the answer.
    if ((rights & OPC_READABLE) == 0) return hr;
    return StoreValue(subItemId, lastReadTime, sampleTime, quality, value, result);
}

STDMETHODIMP COPCTag::ReadCachedValue(DWORD subItemId, FILETIME* lastReadTime, FILETIME* sampleTime, WORD* quality,
                                      VARIANT* value, HRESULT* result)
{
    // Two results are kept apart: the return value tells whether the call worked, and *result
    // whether the value is usable. A sub-item without a sample is S_OK with E_FAIL in *result.
    if (lastReadTime == nullptr || sampleTime == nullptr || quality == nullptr || value == nullptr || result == nullptr)
        return E_POINTER;
    DWORD rights = 0;
    HRESULT hr = GetAccessRights(subItemId, &rights);
    if (FAILED(hr)) return hr;
    // The caller's value is not touched here, nor where no sample is found below, so *result must
    // be looked at before it.
    if ((rights & OPC_READABLE) == 0) {
        *lastReadTime = *sampleTime = FILETIME{};
        *quality = 0;
        *result = OPC_E_BADRIGHTS;
        return S_OK;
    }
    const FILETIME now = Now();
    std::scoped_lock lock(m_valueLock);
    // A manual value stands in for the device only on sub-item 0 and only when it is not VT_EMPTY;
    // otherwise the kept sample is answered even in manual mode.
    if (m_manual && m_manualValue && m_manualValue->vt != VT_EMPTY && subItemId == 0) {
        *lastReadTime = *sampleTime = now;
        *quality = kQualityManual;
        *result = VariantCopy(value, m_manualValue.get());
        return S_OK;
    }
    auto found = m_samples.find(subItemId);
    // The zero read time says that nothing was ever read.
    if (found == m_samples.end()) {
        *lastReadTime = FILETIME{};
        *sampleTime = now;
        *quality = 0;
        *result = E_FAIL;
        return S_OK;
    }
    const CSample& sample = found->second;
    *lastReadTime = sample.lastReadTime;
    *sampleTime = sample.sampleTime;
    *quality = sample.quality;
    *result = sample.result;
    // The value is copied only for a good result, and a failed copy puts its own error in *result.
    // A failed sample clears the caller's value so that no older one stays in it.
    if (SUCCEEDED(sample.result)) {
        if (HRESULT copied = VariantCopy(value, &sample.value); FAILED(copied)) *result = copied;
    } else {
        VariantClear(value);
    }
    return S_OK;
}

STDMETHODIMP COPCTag::GetLastReadTime(DWORD subItemId, FILETIME* time)
{
    // A sub-item never stored gives a zero time and S_OK; IsExpired and GetTimeToExpiry test for
    // that zero.
    if (time == nullptr) return E_POINTER;
    CSample sample;
    *time = TryGetSample(subItemId, sample) ? sample.lastReadTime : FILETIME{};
    return S_OK;
}

STDMETHODIMP COPCTag::GetSampleTime(DWORD subItemId, FILETIME* time)
{
    if (time == nullptr) return E_POINTER;
    CSample sample;
    *time = TryGetSample(subItemId, sample) ? sample.sampleTime : FILETIME{};
    return S_OK;
}

STDMETHODIMP COPCTag::IsSampleBad(DWORD subItemId)
{
    std::scoped_lock lock(m_valueLock);
    auto found = m_samples.find(subItemId);
    // No sample counts as bad, while the two tests after this one answer false for it. Quality
    // 0x18 masked with 0xC0 is 0, so it is bad whatever its substatus.
    return BoolToHResult(found == m_samples.end() || (found->second.quality & OPC_QUALITY_MASK) == 0);
}

STDMETHODIMP COPCTag::IsSampleGood(DWORD subItemId)
{
    std::scoped_lock lock(m_valueLock);
    auto found = m_samples.find(subItemId);
    return BoolToHResult(found != m_samples.end() && IsGood(found->second.quality));
}

STDMETHODIMP COPCTag::IsSampleUncertain(DWORD subItemId)
{
    std::scoped_lock lock(m_valueLock);
    auto found = m_samples.find(subItemId);
    return BoolToHResult(found != m_samples.end() &&
                         (found->second.quality & OPC_QUALITY_MASK) == OPC_QUALITY_UNCERTAIN);
}

HRESULT COPCTag::Shutdown()
{
    // Set before the last samples go out, so an item that calls back into a property read or write
    // is already refused.
    m_shutDown = 1;
    s_shutdowns.fetch_add(1, std::memory_order_release);
    const FILETIME now = Now();
    CComVariant empty;
    // The items of the properties end with the value's: every sub-item that
    // has items or a sample is told.
    std::vector<DWORD> subItemIds{0};
    {
        // The requester entries change under both this lock and m_valueLock, so holding either is
        // enough to read them.
        std::scoped_lock lock(m_requesterLock);
        for (const auto& [subItemId, entry] : m_requesters)
            if (subItemId != 0) subItemIds.push_back(subItemId);
    }
    {
        // Adds the sub-items that have a sample but no requesters. Ids already listed are skipped,
        // so each one is told once.
        std::scoped_lock lock(m_valueLock);
        for (const auto& [subItemId, sample] : m_samples)
            if (std::find(subItemIds.begin(), subItemIds.end(), subItemId) == subItemIds.end())
                subItemIds.push_back(subItemId);
    }
    // Done with no lock held, since StoreValue takes m_valueLock itself and calls the items. It is
    // used instead of UpdateValue so that missing read rights cannot hold the last sample back.
    for (DWORD subItemId : subItemIds) StoreValue(subItemId, &now, &now, kQualityConfigError, &empty, S_OK);
    return S_OK;
}

STDMETHODIMP COPCTag::IsShutDown(BOOL* shutDown)
{
    if (shutDown == nullptr) return E_POINTER;
    *shutDown = m_shutDown;
    return S_OK;
}

// ---- Expiry and usage -------------------------------------------------------------

DWORD COPCTag::GetFixedExpiryPeriod(DWORD)
{
    // Zero means no fixed period and makes GetExpiryPeriod derive one from the scan rate.
    return 0;
}

STDMETHODIMP COPCTag::GetExpiryPeriod(DWORD subItemId, DWORD* periodMs)
{
    if (periodMs == nullptr) return E_POINTER;
    *periodMs = GetFixedExpiryPeriod(subItemId);
    if (*periodMs != 0) return S_OK;
    // Preset because the result of the rate query is ignored: if it sets nothing, the sub-item
    // counts as having no rate. A rate of 500 ms gives a period of 1000 ms, while kNoScanRate is
    // passed on undoubled.
    DWORD rate = kNoScanRate;
    GetSubItemRate(subItemId, &rate);
    *periodMs = rate == kNoScanRate ? rate : rate * 2;
    return S_OK;
}

STDMETHODIMP COPCTag::IsExpired(BOOL* expired)
{
    if (expired == nullptr) return E_POINTER;
    FILETIME lastRead{};
    GetLastReadTime(0, &lastRead);
    // A value that was never read is expired, whatever the period.
    if (!FileTimeIsSet(lastRead)) {
        *expired = 1;
        return S_OK;
    }
    DWORD period = 0;
    GetExpiryPeriod(0, &period);
    // The period is widened before it is multiplied, as the product of 32-bit numbers would
    // overflow from 429497 ms on. A read time plus 1000 ms is 10000000 ticks later, and at exactly
    // that moment the value is expired.
    const ULONGLONG deadline = FileTimeToUInt64(lastRead) + ULONGLONG(period) * kTicksPerMs;
    *expired = FileTimeToUInt64(Now()) < deadline ? 0 : 1;
    return S_OK;
}

STDMETHODIMP COPCTag::GetTimeToExpiry(DWORD subItemId, FILETIME* span)
{
    if (span == nullptr) return E_POINTER;
    *span = FILETIME{};
    FILETIME lastRead{};
    GetLastReadTime(subItemId, &lastRead);
    // Here a value never read gives a zero span, the same answer as for one already expired.
    if (!FileTimeIsSet(lastRead)) return S_OK;
    DWORD period = 0;
    GetExpiryPeriod(subItemId, &period);
    const ULONGLONG deadline = FileTimeToUInt64(lastRead) + ULONGLONG(period) * kTicksPerMs;
    const ULONGLONG now = FileTimeToUInt64(Now());
    // The test guards the unsigned subtraction from wrapping once the deadline is past. The span
    // is a length of time in FILETIME units: with a period of 1000 ms and a read 300 ms ago it is
    // 7000000.
    if (deadline > now) *span = UInt64ToFileTime(deadline - now);
    return S_OK;
}

STDMETHODIMP COPCTag::AddUsage(LONG delta, LONG* count)
{
    // The in-use time is tested before the count changes and the unused time after it, so only the
    // steps away from zero and back to it are stamped. Adding 2 to 0 stamps the first; taking 1
    // twice stamps the second only on reaching 0.
    if (delta > 0 && m_usageCount == 0) m_inUseSince = Now();
    m_usageCount += delta;
    if (count) *count = m_usageCount;
    if (delta < 0 && m_usageCount == 0) m_unusedSince = Now();
    return S_OK;
}

STDMETHODIMP COPCTag::GetInUseSince(FILETIME* time)
{
    if (time == nullptr) return E_POINTER;
    *time = m_inUseSince;
    return S_OK;
}

STDMETHODIMP COPCTag::GetUnusedSince(FILETIME* time)
{
    if (time == nullptr) return E_POINTER;
    *time = m_unusedSince;
    return S_OK;
}

STDMETHODIMP COPCTag::GetReserved(LONG* value)
{
    if (value == nullptr) return E_POINTER;
    *value = 0;
    return S_OK;
}

// ---- Property values ---------------------------------------------------------------

STDMETHODIMP COPCTag::GetPropertyValue(IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality,
                                       VARIANT* value)
{
    // The sources are tried in order: the simulation signal, the tag's own properties, then the
    // address space. Property 0 is answered only by a signal, or as a configuration error.
    if (time == nullptr || quality == nullptr || value == nullptr) return E_POINTER;
    if (m_shutDown) return E_INVALIDARG;
    const CDeviceSetup setup = GetDeviceSetup();
    // A value source or conversion the item names but the configuration
    // could not load: the value has no meaning.
    const bool missingConversion = setup.conversionEnabled && !setup.hasConversion && propertyId == 0;
    // A missing signal spoils each property of a simulated tag, a missing conversion only the
    // value of a tag that is not simulated. Both are reported through the quality with S_OK, and
    // value stays untouched.
    if ((setup.simulated && !setup.simulationSignal) || (!setup.simulated && missingConversion)) {
        *quality = kQualityConfigError;
        *time = Now();
        return S_OK;
    }
    if (setup.simulated) {
        // Only kValueSourceNoProperty lets the search go on; any other answer of the signal, a
        // failure included, is final.
        HRESULT hr = setup.simulationSignal->Read(LONG(propertyId), time, quality, value);
        if (hr != kValueSourceNoProperty) return hr;
    }
    if (propertyId == 0) return OPC_E_INVALID_PID;
    if (propertyId == kPropertyItemId) {
        // The leaf's position kept has no path above it: the item ID the
        // tag was made for is the leaf's, fully qualified.
        BSTR itemId = SysAllocString(ItemIDText());
        // The string is allocated before value is cleared, so running out of memory leaves the
        // caller's value whole. On success the string belongs to value.
        if (itemId == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = itemId;
    } else if (propertyId == kPropertyUsageCount) {
        VariantClear(value);
        value->vt = VT_I4;
        value->lVal = m_usageCount;
    } else if (propertyId == kPropertyExpired) {
        // Expiry is that of sub-item 0. The BOOL is translated because VARIANT_TRUE is -1, not 1.
        BOOL expired = 0;
        IsExpired(&expired);
        VariantClear(value);
        value->vt = VT_BOOL;
        value->boolVal = expired ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        if (!m_addressSpace) return E_FAIL;
        // Without an operation the address space is asked with locale 0.
        LCID lcid = 0;
        if (operation) operation->GetLCID(&lcid);
        HRESULT hr = m_addressSpace->GetPropertyValue(m_leafPosition, propertyId, lcid, value);
        if (FAILED(hr)) return hr;
    }
    *quality = OPC_QUALITY_GOOD;
    *time = Now();
    return S_OK;
}

STDMETHODIMP COPCTag::WritePropertyValue(IOPCTKWriteOperation*, DWORD propertyId, FILETIME time, WORD quality,
                                         VARIANT* value)
{
    if (m_shutDown) return E_ABORT;
    const CDeviceSetup setup = GetDeviceSetup();
    // Only a simulated tag takes property writes here, and its signal decides about each id, 0
    // included.
    if (!setup.simulated) return OPC_E_INVALID_PID;
    if (!setup.simulationSignal) return E_FAIL;
    return setup.simulationSignal->Write(LONG(propertyId), time, quality, value);
}

STDMETHODIMP COPCTag::ReadProperty(IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality,
                                   VARIANT* value)
{
    if (m_shutDown) return E_INVALIDARG;
    return GetPropertyValue(operation, propertyId, time, quality, value);
}

STDMETHODIMP COPCTag::WriteProperty(IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality,
                                    VARIANT* value)
{
    if (m_shutDown) return E_ABORT;
    if (value == nullptr) return E_POINTER;
    // The value is handed on by non-const pointer, so a copy protects the caller's. If the copy
    // fails, a VT_ERROR value with the failure is written instead.
    CComVariant copy;
    CopyOrError(&copy, value);
    return WritePropertyValue(operation, propertyId, time, quality, &copy);
}

// ---- Set-up ---------------------------------------------------------------------------

STDMETHODIMP COPCTag::SetScanner(IOPCTKScanner* scanner)
{
    m_scanner = scanner;
    return S_OK;
}

STDMETHODIMP COPCTag::SetAccessPath(LPCWSTR accessPath)
{
    // The old path is dropped first, so after running out of memory the tag has none. Null and an
    // empty string both mean no path, and GetAccessPath answers an empty string for it.
    m_accessPath.reset();
    if (accessPath != nullptr && *accessPath != 0) {
        try {
            m_accessPath = std::make_unique<std::u16string>(accessPath);
        } catch (const std::bad_alloc&) {
            return CountOutOfMemory(E_OUTOFMEMORY);
        }
    }
    return S_OK;
}

STDMETHODIMP COPCTag::SetItemID(LPCWSTR itemId)
{
    const std::u16string_view text = itemId ? itemId : u"";
    std::unique_ptr<char16_t[]> copy;
    // The new text is complete before it replaces the old, so a failed allocation keeps the
    // previous ID, unlike SetAccessPath. A two-character ID takes three units with its terminator;
    // an empty one takes no memory.
    if (!text.empty()) {
        copy.reset(new (std::nothrow) char16_t[text.size() + 1]);
        if (!copy) return CountOutOfMemory(E_OUTOFMEMORY);
        std::copy(text.begin(), text.end(), copy.get());
        copy[text.size()] = u'\0';
    }
    m_itemId = std::move(copy);
    return S_OK;
}

STDMETHODIMP COPCTag::GetAccessPath(LPWSTR* accessPath)
{
    if (accessPath == nullptr) return E_POINTER;
    return StringToCoTaskMem(m_accessPath ? *m_accessPath : std::u16string(), accessPath);
}

STDMETHODIMP COPCTag::GetItemID(LPWSTR* itemId)
{
    if (itemId == nullptr) return E_POINTER;
    return StringToCoTaskMem(ItemIDText(), itemId);
}

STDMETHODIMP COPCTag::SetConversion(IOPCTKConversion* conversion)
{
    std::scoped_lock lock(m_valueLock);
    m_conversion = conversion;
    return S_OK;
}

STDMETHODIMP COPCTag::SetConversionEnabled(BOOL enabled)
{
    std::scoped_lock lock(m_valueLock);
    m_conversionEnabled = enabled;
    // True when neither conversion nor simulation is on. Both setters work it out from both flags
    // under the same lock, so setters running at once cannot leave it out of step; the store is
    // atomic for the sake of readers without the lock.
    m_plainSetup.store(!m_conversionEnabled && !m_simulated, std::memory_order_release);
    return S_OK;
}

STDMETHODIMP COPCTag::SetSimulated(BOOL simulated)
{
    std::scoped_lock lock(m_valueLock);
    m_simulated = simulated;
    m_plainSetup.store(!m_conversionEnabled && !m_simulated, std::memory_order_release);
    return S_OK;
}

STDMETHODIMP COPCTag::SetSimulationSignal(IOPCTKValueSource* signal)
{
    std::scoped_lock lock(m_valueLock);
    m_simulationSignal = signal;
    return S_OK;
}

STDMETHODIMP COPCTag::GetSimulationSignal(IOPCTKValueSource** signal)
{
    if (signal == nullptr) return E_POINTER;
    *signal = nullptr;
    std::scoped_lock lock(m_valueLock);
    // No signal is S_FALSE with a null pointer. Otherwise CopyTo adds a reference that the caller
    // must release.
    if (!m_simulationSignal) return S_FALSE;
    return m_simulationSignal.CopyTo(signal);
}

STDMETHODIMP COPCTag::SetManual(BOOL manual)
{
    std::scoped_lock lock(m_valueLock);
    // Atomic so that IsManual can do without the lock. It is still set under the lock because
    // ReadCachedValue tests the flag together with the manual value.
    m_manual.store(manual, std::memory_order_release);
    return S_OK;
}

STDMETHODIMP COPCTag::IsManual(BOOL* manual)
{
    if (manual == nullptr) return E_POINTER;
    *manual = m_manual.load(std::memory_order_acquire);
    return S_OK;
}

STDMETHODIMP COPCTag::SetManualValue(const VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    std::scoped_lock lock(m_valueLock);
    if (!m_manualValue) {
        // Storage is allocated only for the first value that is not empty. Later an empty value is
        // copied in like any other, and ReadCachedValue then treats the tag as having none.
        if (value->vt == VT_EMPTY) return S_OK;
        m_manualValue.reset(new (std::nothrow) CComVariant);
        if (!m_manualValue) return CountOutOfMemory(E_OUTOFMEMORY);
    }
    CopyOrError(m_manualValue.get(), value);
    return S_OK;
}

STDMETHODIMP COPCTag::GetManualValue(VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    // The caller's variant is initialized, not cleared, so it must not own anything yet. Without a
    // manual value it comes back as VT_EMPTY with S_OK.
    VariantInit(value);
    std::scoped_lock lock(m_valueLock);
    return m_manualValue ? VariantCopy(value, m_manualValue.get()) : S_OK;
}

STDMETHODIMP COPCTag::SetConversionStrictness(DWORD level)
{
    m_conversionStrictness = level;
    return S_OK;
}

STDMETHODIMP COPCTag::SetPositions(IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
                                   COPCLeafPos* leafPosition)
{
    if (addressSpace == nullptr || (count != 0 && branchPositions == nullptr)) return E_INVALIDARG;
    // The list must be the leaf's path, root first, each position the
    // parent of the next; the tag keeps the leaf's position alone.
    COPCBranchPos* parent = nullptr;
    // The leaf's parent must be the last branch of the list. With a count of 0 only the lookup
    // itself has to succeed.
    if (FAILED(addressSpace->GetLeafParentPos(leafPosition, &parent)) ||
        (count != 0 && parent != branchPositions[count - 1]))
        return E_INVALIDARG;
    // Walks from the last branch up to the second: with a count of 3 it checks that the parent of
    // 2 is 1 and the parent of 1 is 0. Counts of 0 and 1 skip the loop, and the first branch's own
    // parent is not checked.
    for (DWORD i = count; i-- > 1;)
        if (FAILED(addressSpace->GetBranchParentPos(branchPositions[i], &parent)) || parent != branchPositions[i - 1])
            return E_INVALIDARG;
    // Reached only once the whole path has been checked, so a refused call leaves the earlier
    // positions in place. The two belong together: the destructor gives the leaf back through this
    // address space.
    m_addressSpace = addressSpace;
    m_leafPosition = leafPosition;
    return S_OK;
}
