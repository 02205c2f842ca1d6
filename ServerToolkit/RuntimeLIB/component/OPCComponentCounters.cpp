// The component's counters and its administration interface
// IOPCTKComponentManager.
#include <mutex>

#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventSubscription.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCClassBranch.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryNode.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCProperty.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCAsyncRequest.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/component/public/OPCComponent.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scanner/COPCChannel.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "ServerToolkit/RuntimeLIB/component/RuntimeSchedulers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/SchedulerTask.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"

// T has to offer both counts as static functions; their addresses are stored, so each query reads
// the current numbers.
template <class T> constexpr CInstanceCountSource CountsOf()
{
    return {&T::GetLiveCount, &T::GetTotalCount};
}

// The order is part of the counter numbering: ReadSourcedCounter uses the distance from the first
// id of a range as the index. The fourth id of the live range, at distance 3, reads COPCItem, and
// the fourth of the total range reads the same entry. Moving an entry would make existing ids
// report another class.
const CInstanceCountSource g_InstanceCountSources[21] = {
    CountsOf<COPCInternalServer>(), // "COPCServer"
    CountsOf<COPCGroup>(),          CountsOf<COPCSubscriptionGroup>(),
    CountsOf<COPCItem>(),           CountsOf<COPCMemoryNode>(),
    CountsOf<COPCMemoryBranch>(),   CountsOf<COPCMemoryLeaf>(),
    CountsOf<COPCClassBranch>(),    CountsOf<COPCProperty>(),
    CountsOf<COPCScanner>(),        CountsOf<COPCTag>(),
    CountsOf<COPCReadOperation>(),  CountsOf<COPCWriteOperation>(),
    CountsOf<COPCChannel>(),        CountsOf<COPCAsyncRequest>(),
    CountsOf<CReadLock>(),          CountsOf<CWriteLock>(),
    CountsOf<COPCLeafPos>(),        CountsOf<COPCBranchPos>(),
    CountsOf<COPCEventServer>(),    CountsOf<COPCEventSubscription>(),
};

// The clock is read before the lock is taken, so m_timeLock covers just the copy. The constructor
// and both clearing methods come through here.
void COPCComponent::StampClearingTime()
{
    FILETIME now{};
    OsFileTimeNow(&now);
    std::scoped_lock lock(m_timeLock);
    m_clearedTime = now;
}

STDMETHODIMP COPCComponent::IncrementCounter(DWORD id)
{
    return AddToCounter(id, 1);
}

// The id is unsigned, so one comparison covers both ends of the array. A negative n lowers the
// counter.
STDMETHODIMP COPCComponent::AddToCounter(DWORD id, LONG n)
{
    if (id >= kCounterCount) return E_INVALIDARG;
    // Relaxed order is enough because the counters are independent: no other data is published
    // through them, and just the addition itself must be atomic.
    m_counters[id].fetch_add(n, std::memory_order_relaxed);
    return S_OK;
}

// Clears the counters one at a time, so an increment arriving meanwhile may survive in one already
// passed. Values that ReadSourcedCounter fetches from elsewhere, such as scheduler and instance
// counts, are not touched.
STDMETHODIMP COPCComponent::ClearCounters()
{
    for (std::atomic<LONG>& counter : m_counters) counter.store(0, std::memory_order_relaxed);
    StampClearingTime();
    return S_OK;
}

STDMETHODIMP COPCComponent::ClearCounters2(ULONG First, ULONG Count)
{
    // Comparing Count with the space left avoids the sum First + Count, which can wrap: First 1
    // with Count 0xFFFFFFFF would add up to 0. First is tested before that, so the subtraction
    // cannot go below zero. With 100 counters, First 98 would allow a Count of 2 but not 3.
    if (Count == 0 || First >= kCounterCount || Count > kCounterCount - First) return E_INVALIDARG;
    for (ULONG id = First; id < First + Count; ++id) m_counters[id].store(0, std::memory_order_relaxed);
    StampClearingTime();
    return S_OK;
}

// Answers the ids whose value lives outside m_counters. False means that the id is not one of them
// and the caller must read the array; a failed query still returns true and reports its error
// through hr.
bool COPCComponent::ReadSourcedCounter(LONG id, LONG* value, HRESULT* hr)
{
    *hr = S_OK;
    if (id == kCounterSchedulerTask) {
        *value = SchedulerTask::GetLiveCount();
    } else if (id == kCounterSchedulerTaskTotal) {
        *value = SchedulerTask::GetTotalCount();
    } else if (id == kCounterRequestedTagTotal || id == kCounterReleasedTagTotal ||
               (id >= kCounterTagDeviceReads && id <= kCounterTagCacheUpdates)) {
        *value = COPCTag::ReadStatistic(id);
    } else if (id >= kCounterComponentNumThreads && id <= kCounterAEComponentNumThreads) {
        // Indexed by the distance from kCounterComponentNumThreads, so the entries must follow the
        // order of the ids. The values are the settings, not a count of running workers.
        static constexpr RuntimeSetting kThreads[] = {RuntimeSetting::ComponentNumThreads,
                                                      RuntimeSetting::DAComponentNumThreads,
                                                      RuntimeSetting::AEComponentNumThreads};
        *value = LONG(m_settings->Get(kThreads[id - kCounterComponentNumThreads]));
    } else if (id >= kCounterScheduledComponentTasks && id <= kCounterCompletedAEComponentTasks) {
        // Queued, running and completed, each for the general, DA and AE scheduler.
        const LONG offset = id - kCounterScheduledComponentTasks;
        *value = LONG(ReadSchedulerCount(int(offset % 3), SchedulerCount(offset / 3)));
    } else if (id >= kCounterDormantTags && id <= kCounterBackgroundTags) {
        using Query = HRESULT (STDMETHODCALLTYPE IOPCTKScanner::*)(LONG*);
        // One entry for each id from kCounterDormantTags to kCounterBackgroundTags, in id order. A
        // new id inside this range needs its query at the same position, or the later ids read the
        // wrong count.
        static constexpr Query kQueries[] = {
            &IOPCTKScanner::GetDormantTagCount,
            &IOPCTKScanner::GetRequestedTagCount,
            &IOPCTKScanner::GetExpiredTagCount,
            &IOPCTKScanner::GetGoodTagCount,
            &IOPCTKScanner::GetBadTagCount,
            &IOPCTKScanner::GetBackgroundExpiredTagCount,
            &IOPCTKScanner::GetTagCount,
            &IOPCTKScanner::GetForegroundOnlyTagCount,
            &IOPCTKScanner::GetBackgroundOnlyTagCount,
            &IOPCTKScanner::GetForegroundTagCount,
            &IOPCTKScanner::GetBackgroundTagCount,
        };
        *value = 0;
        const Query query = kQueries[id - kCounterDormantTags];
        // Without a scanner the count is 0 with S_OK. The raw pointer p is needed because CComPtr
        // has no operator for member pointers.
        if (m_scanner) *hr = (m_scanner.p->*query)(value);
    } else if (id >= kCounterFirstLiveInstances && id <= kCounterLastTotalInstances) {
        const bool total = id >= kCounterFirstTotalInstances;
        // Both ranges share one table. The total range has to lie above the live range, since the
        // id alone decides which start is subtracted and which function is called.
        const CInstanceCountSource& source =
            g_InstanceCountSources[id - (total ? kCounterFirstTotalInstances : kCounterFirstLiveInstances)];
        *value = source.live == nullptr ? 0 : total ? source.total() : source.live();
    } else {
        return false;
    }
    return true;
}

// Accepts ids up to kHighestCounterId, while m_counters has kCounterCount entries. An id that
// ReadSourcedCounter does not claim must therefore be below kCounterCount, or the array read would
// run past its end; keep this in mind when adding ids.
STDMETHODIMP COPCComponent::get_Counter(LONG Index, LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    if (Index < 0 || Index > kHighestCounterId) return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (!ReadSourcedCounter(Index, pVal, &hr)) *pVal = m_counters[Index].load(std::memory_order_relaxed);
    return hr;
}

STDMETHODIMP COPCComponent::get_CountersClearedDateTime(DATE* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    FILETIME cleared;
    {
        // The stamp is copied under the lock and converted after it.
        std::scoped_lock lock(m_timeLock);
        cleared = m_clearedTime;
    }
    return FileTimeToLocalDate(cleared, pVal) ? S_OK : E_FAIL;
}

STDMETHODIMP COPCComponent::get_BandWidth(LONG* pVal)
{
    return GetBandWidth(pVal);
}

// Resets the counts kept by COPCTag, which ClearCounters leaves alone; the clearing time is not
// stamped.
STDMETHODIMP COPCComponent::ClearTagPerformanceCounts()
{
    COPCTag::ClearPerformanceCounts();
    return S_OK;
}

STDMETHODIMP COPCComponent::ConfigurationChanged()
{
    return S_OK;
}

STDMETHODIMP COPCComponent::ShutdownOPCServerRequest(BSTR Reason)
{
    // A null BSTR stands for an empty string in COM, so the managers receive an empty reason
    // instead of a null pointer.
    return ShutdownServers(Reason ? Reason : u"");
}

// Gathers everything in locals and fills the outputs at the end, so on failure the caller finds
// its variables unchanged apart from the vendor string, which is null by then.
STDMETHODIMP COPCComponent::GetServerStatus(ULONG* pdwServerState, DATE* pdtCurrentTime, DATE* pdtStartTime,
                                            ULONG* pdwBandWidth, USHORT* pwMajorVersion, USHORT* pwMinorVersion,
                                            USHORT* pwBuildNumber, BSTR* pbstrVendorInfo)
{
    if (pdwServerState == nullptr || pdtCurrentTime == nullptr || pdtStartTime == nullptr || pdwBandWidth == nullptr ||
        pwMajorVersion == nullptr || pwMinorVersion == nullptr || pwBuildNumber == nullptr ||
        pbstrVendorInfo == nullptr)
        return E_INVALIDARG;
    *pbstrVendorInfo = nullptr;

    FILETIME now{}, start{};
    WORD major = 0, minor = 0, build = 0;
    HRESULT hr = GetCurrentTime(&now);
    if (SUCCEEDED(hr)) hr = GetStartTime(&start);
    if (SUCCEEDED(hr)) hr = GetVersion(&major, &minor, &build);
    if (FAILED(hr)) return hr;

    CComPtr<IOPCComponentManagerInternal> manager;
    hr = GetComponentManager(kConnectionTypeDA, &manager);
    if (FAILED(hr)) return hr;
    // State and bandwidth come from the DA manager's IDAComponent, not from GetServerState and
    // GetBandWidth of this class, so the two sources may differ.
    CComQIPtr<IDAComponent> daComponent(manager.p);
    if (!daComponent) return E_NOINTERFACE;
    DWORD state = 0, bandWidth = 0;
    if (FAILED(hr = daComponent->GetServerState(&state))) return hr;
    if (FAILED(hr = daComponent->GetBandWidth(&bandWidth))) return hr;

    DATE current = 0, started = 0;
    if (!FileTimeToLocalDate(now, &current) || !FileTimeToLocalDate(start, &started)) return E_INVALIDARG;
    CComBSTR vendor(BuildVendorInfo().c_str());
    // CComBSTR is empty after a failed allocation. Testing it before the outputs are written keeps
    // the result all or nothing.
    if (!vendor) return CountOutOfMemory(E_OUTOFMEMORY);

    *pdwServerState = state;
    *pdtCurrentTime = current;
    *pdtStartTime = started;
    *pdwBandWidth = bandWidth;
    *pwMajorVersion = major;
    *pwMinorVersion = minor;
    *pwBuildNumber = build;
    *pbstrVendorInfo = vendor.Detach();
    return S_OK;
}

// Wraps the overload without arguments, which returns the text itself. The caller owns the BSTR;
// the source pointer is not null, so a null result means that memory ran out.
STDMETHODIMP COPCComponent::GetCompanyName(BSTR* CompanyName)
{
    if (CompanyName == nullptr) return E_POINTER;
    *CompanyName = SysAllocString(GetCompanyName().c_str());
    return *CompanyName ? S_OK : CountOutOfMemory(E_OUTOFMEMORY);
}

STDMETHODIMP COPCComponent::GetApplicationName(BSTR* ApplicationName)
{
    if (ApplicationName == nullptr) return E_POINTER;
    *ApplicationName = SysAllocString(GetApplicationName().c_str());
    return *ApplicationName ? S_OK : CountOutOfMemory(E_OUTOFMEMORY);
}
