// The scanner's test bench: a fake device behind a tag class of the memory
// address space (counted reads and writes, injected failures, reads that
// wait), fake requesters, items and groups of the DA side, and a fixture
// with the general and DA schedulers on manual clocks (the runtime's time
// follows the general one) and a scanner over a small tree:
// Device1.{Value, Int, ReadOnly, WriteOnly}, Device2.Value.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCMemoryTag.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"
#include "ServerToolkit/RuntimeLIB/scheduling/CManualClock.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/tests/support/NodeTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/win/WinString.h"
#include "platform/opc/OpcError.h"

namespace sctest {

using test::Make;

// FILETIME counts units of 100 ns, so a millisecond is 10000 of them: At(1500) lies 15000000 units
// after At(0). The fixed base keeps test times the same from run to run.
inline FILETIME At(ULONGLONG ms)
{
    return UInt64ToFileTime(130000000000000000ULL + ms * 10000);
}

// The device: raw values by item ID, answered with quality; a failure per
// item ID; counts of reads and writes; reads wait while held.
struct CFakeDevice {
    // Guards the fields below wherever the tags and the methods of this struct use them. Reads run
    // on other threads while the test looks on, so a test that touches a field during a read
    // should take it too.
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::u16string, CComVariant> values;
    std::map<std::u16string, HRESULT> failures;
    WORD quality = OPC_QUALITY_GOOD;
    int reads = 0;
    int writes = 0;
    std::vector<std::pair<std::u16string, CComVariant>> written;
    bool hold = false;
    // Every read adds itself here, even with hold off. Such a read takes itself off again without
    // giving up the lock, so other threads only ever see reads that are really held.
    int waiting = 0; // reads held

    // Notifies after the lock is released, so that the woken reads can take it at once. Each of
    // them checks hold again before it goes on.
    void Hold(bool on)
    {
        {
            std::scoped_lock guard(lock);
            hold = on;
        }
        changed.notify_all();
    }
    // Waits for exactly n held reads, not for at least n: with n = 1, a second read arriving
    // before this thread wakes makes the count 2 and the wait goes on. Returns false when
    // kPatience runs out first.
    bool WaitForWaiting(int n)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, test::kPatience, [&] { return waiting == n; });
    }
    int Reads()
    {
        std::scoped_lock guard(lock);
        return reads;
    }
};

// A tag of the fake device: property 0 is read from and written to it.
class CDeviceTag : public COPCMemoryTag {
public:
    // The base class answers first, and only its OPC_E_INVALID_PID for property 0 leads to the
    // device. Other properties, and other results for property 0, are returned as they are and are
    // not counted as device reads.
    STDMETHOD(GetPropertyValue)
    (IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality, VARIANT* value) override
    {
        HRESULT hr = COPCMemoryTag::GetPropertyValue(operation, propertyId, time, quality, value);
        if (hr != OPC_E_INVALID_PID || propertyId != 0) return hr;
        std::unique_lock guard(m_device->lock);
        ++m_device->reads;
        ++m_device->waiting;
        m_device->changed.notify_all();
        // Gives up the device lock while it waits, so other reads and writes and Hold can proceed.
        // The result is ignored: after kPatience the read goes on even if hold is still set, so a
        // forgotten Hold(false) cannot block a scheduler thread for good.
        m_device->changed.wait_for(guard, test::kPatience, [&] { return !m_device->hold; });
        --m_device->waiting;
        // Wakes a WaitForWaiting that waits for the count to fall, such as WaitForWaiting(0).
        m_device->changed.notify_all();
        // Looked up after the wait, so a failure injected while the read is held still takes
        // effect. A failing read has been counted already and leaves quality, time and value as
        // the base class left them.
        if (auto failure = m_device->failures.find(ItemIDText()); failure != m_device->failures.end())
            return failure->second;
        *quality = m_device->quality;
        *time = FILETIME{};
        // An item ID without a value gets an empty variant from operator[], so the read succeeds
        // with VT_EMPTY. VariantCopy gives the caller its own copy, made while the lock is held.
        return VariantCopy(value, &m_device->values[ItemIDText()]);
    }
    // Follows the same path as the read: the base class first, then the device for property 0
    // alone. Writes do not look at hold, so they complete even while reads are held.
    STDMETHOD(WritePropertyValue)
    (IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality, VARIANT* value) override
    {
        HRESULT hr = COPCMemoryTag::WritePropertyValue(operation, propertyId, time, quality, value);
        if (hr != OPC_E_INVALID_PID || propertyId != 0) return hr;
        std::scoped_lock guard(m_device->lock);
        // Counted before the failure check, so writes includes failed attempts while written holds
        // only the successful ones. Two writes of which one fails give writes == 2 and
        // written.size() == 1.
        ++m_device->writes;
        if (auto failure = m_device->failures.find(ItemIDText()); failure != m_device->failures.end())
            return failure->second;
        // written keeps each successful write in order, whereas values keeps just the latest per
        // item ID, which later reads then return.
        m_device->written.emplace_back(ItemIDText(), *value);
        m_device->values[ItemIDText()] = *value;
        return S_OK;
    }
    CFakeDevice* m_device = nullptr;
};

// Replaces the tag factory of the memory address space, so that the tags it creates through
// CreateTag talk to the fake device instead of holding plain memory values.
class CDeviceSpace : public COPCMemoryAddressSpace {
public:
    // Detach passes the single reference from Make to the caller, who must release it.
    HRESULT CreateTag(IOPCTKTag** tag) override
    {
        CDeviceTag* made = nullptr;
        *tag = Make<CDeviceTag, IOPCTKTag>(&made).Detach();
        // The pointer is copied when the tag is made, so the space's m_device has to be set before
        // the first tag is created; changing it later does not reach existing tags.
        made->m_device = m_device;
        return S_OK;
    }
    CFakeDevice* m_device = nullptr;
};

// Presents a client to the scanner with an update rate and a foreground or background role. The
// two role queries always give opposite answers, as both come from m_background.
class CFakeRequester : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKRequester {
public:
    BEGIN_COM_MAP(CFakeRequester)
    COM_INTERFACE_ENTRY(IOPCTKRequester)
    END_COM_MAP()
    STDMETHOD(GetUpdateRate)(DWORD* rateMs) override
    {
        *rateMs = m_rate;
        return S_OK;
    }
    STDMETHOD(IsForegroundUser)(BOOL* foreground) override
    {
        *foreground = !m_background;
        return S_OK;
    }
    STDMETHOD(IsBackgroundUser)(BOOL* background) override
    {
        *background = m_background;
        return S_OK;
    }
    // Atomic, so a test can change the rate while scheduler threads ask for it.
    std::atomic<DWORD> m_rate{1000};
    BOOL m_background = 0;
};

// One sample as an item saw it.
struct CSeen {
    HRESULT error;
    WORD quality;
    CComVariant value;
};

// Answers only what identifies the item (tag, sub-item ID, requested type, client handle) and
// records the samples it is given. The rest returns E_NOTIMPL or does nothing, so code that comes
// to depend on another method needs it implemented here.
class CFakeItem : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKItem {
public:
    BEGIN_COM_MAP(CFakeItem)
    COM_INTERFACE_ENTRY(IOPCTKItem)
    END_COM_MAP()
    STDMETHOD(SetActive)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(SetClientHandle)(OPCHANDLE) override { return E_NOTIMPL; }
    STDMETHOD(GetCanonicalDataType)(VARTYPE*) override { return E_NOTIMPL; }
    STDMETHOD(SetRequestedType)(VARTYPE) override { return E_NOTIMPL; }
    STDMETHOD(SetTag)(IOPCTKTag*) override { return E_NOTIMPL; }
    STDMETHOD(GetAccessRights)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(IsActive)() override { return E_NOTIMPL; }
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) override
    {
        *handle = m_clientHandle;
        return S_OK;
    }
    STDMETHOD(GetAccessPath)(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetEUInfo)(VARIANT*) override { return E_NOTIMPL; }
    STDMETHOD(GetEUSpan)(double*) override { return E_NOTIMPL; }
    STDMETHOD(GetEUType)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(GetItemID)(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetAttributes)(OPCITEMATTRIBUTES*) override { return E_NOTIMPL; }
    // CopyTo adds a reference for the caller. An item without a tag yields a null pointer together
    // with S_OK.
    STDMETHOD(GetTag)(IOPCTKTag** tag) override { return m_tag.CopyTo(tag); }
    STDMETHOD(GetRequestedType)(VARTYPE* vt) override
    {
        *vt = m_requestedType;
        return S_OK;
    }
    // Records every call without comparing it to the previous one, so a repeated equal value
    // appears twice in Seen(). The two times are not kept. CComVariant makes a copy, so the record
    // does not depend on the caller's variant afterwards.
    STDMETHOD(UpdateIfChanged)(HRESULT* error, FILETIME*, FILETIME*, WORD* quality, VARIANT* value) override
    {
        std::scoped_lock guard(m_lock);
        m_seen.push_back({*error, *quality, CComVariant(*value)});
        return S_OK;
    }
    STDMETHOD(SetGroup)(IOPCTKGroup*) override { return E_NOTIMPL; }
    STDMETHOD(GetServerHandle)(OPCHANDLE*) override { return E_NOTIMPL; }
    STDMETHOD(SetSubItemID)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetSubItemID)(DWORD* subItemId) override
    {
        *subItemId = m_subItemId;
        return S_OK;
    }
    STDMETHOD(SetItemID)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetGroup)(IOPCTKGroup**) override { return E_NOTIMPL; }
    STDMETHOD(SetServerHandle)(OPCHANDLE) override { return E_NOTIMPL; }
    STDMETHOD(SetUpdateTime)(FILETIME*) override { return E_NOTIMPL; }
    STDMETHOD(GetChangedFlag)(BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(GetValueArrays)(DWORD*, VARIANT**, WORD**, FILETIME**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(GetCachedValue)(VARIANT*, WORD*, FILETIME*, HRESULT*) override { return E_NOTIMPL; }
    STDMETHOD(GetCachedValueIfGood)(VARIANT*, WORD*, FILETIME*, HRESULT*) override { return E_NOTIMPL; }
    STDMETHOD(PeekChange)(VARIANT*, WORD*, FILETIME*, HRESULT*, DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(AcknowledgeChange)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetDeadband)(FLOAT*) override { return E_NOTIMPL; }
    STDMETHOD(SetDeadband)(FLOAT) override { return E_NOTIMPL; }
    STDMETHOD(IsCacheOlderThan)(FILETIME, DWORD, VARIANT*, WORD*, FILETIME*, HRESULT*) override { return E_NOTIMPL; }
    STDMETHOD(SetChangeSink)(IOPCTKSubscription*) override { return E_NOTIMPL; }
    STDMETHOD(ReadFromTag)() override { return E_NOTIMPL; }
    STDMETHOD_(BOOL, ExchangeChangeMark)(BOOL) override { return FALSE; }
    STDMETHOD_(void, SetEngineSlot)(DWORD) override {}
    STDMETHOD_(DWORD, EngineSlot)() override { return 0; }
    // Sees every sample unless told otherwise, so that tests see what the
    // tag hands over.
    STDMETHOD(NeedsEverySample)() override { return m_everySample ? S_OK : S_FALSE; }
    STDMETHOD_(void, StopFollowingSamples)() override {}
    STDMETHOD(SetChangeObserver)(IOPCTKItemObserver*, VARIANT*, WORD*, FILETIME*, HRESULT*, DWORD*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(TakeChange)(BOOL, VARIANT*, WORD*, FILETIME*, HRESULT*, OPCHANDLE*) override { return E_NOTIMPL; }
    STDMETHOD_(void, RestoreChange)() override {}
    STDMETHOD_(void, SetGroupDeadband)(FLOAT) override {}

    // Returns a copy taken under the lock, so the test can walk through it while more samples
    // arrive.
    std::vector<CSeen> Seen()
    {
        std::scoped_lock guard(m_lock);
        return m_seen;
    }

    CComPtr<IOPCTKTag> m_tag;
    DWORD m_subItemId = 0;
    VARTYPE m_requestedType = VT_EMPTY;
    OPCHANDLE m_clientHandle = 0;
    // Set to false, NeedsEverySample answers S_FALSE, which is still a success code: callers have
    // to compare with S_OK rather than use SUCCEEDED.
    bool m_everySample = true;
    std::mutex m_lock;
    std::vector<CSeen> m_seen;
};

// A group whose requests are given as items.
class CFakeGroup : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKGroup {
public:
    BEGIN_COM_MAP(CFakeGroup)
    COM_INTERFACE_ENTRY(IOPCTKGroup)
    END_COM_MAP()
    STDMETHOD(RegisterRequest)(DWORD, DWORD, IUnknown*) override { return E_NOTIMPL; }
    STDMETHOD(AddItemIDs)(LPCWSTR, DWORD, DWORD*, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(ReadFromCache)(DWORD, OPCHANDLE*, IOPCTKItem**, OPCHANDLE*, FILETIME*, WORD*, VARIANT*, HRESULT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(ReadSync)(OPCDATASOURCE, DWORD, OPCHANDLE*, OPCITEMSTATE**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(ReadMaxAgeItems)(DWORD, IOPCTKItem**, DWORD*, VARIANT**, WORD**, FILETIME**, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(WriteVQTItems)(DWORD, OPCHANDLE*, OPCITEMVQT*, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(RefreshMaxAgeItems)(DWORD, DWORD*, OPCHANDLE**, VARIANT**, WORD**, FILETIME**, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(CreateItemEnumeratorObject)(IUnknown**) override { return E_NOTIMPL; }
    STDMETHOD(GetClientHandle)(OPCHANDLE*) override { return E_NOTIMPL; }
    STDMETHOD(IsRemoved)() override { return E_NOTIMPL; }
    // Takes the request's items straight from the items array and never resolves a server handle.
    // The item is returned with a reference that the caller releases, and its own client handle
    // goes out with it.
    STDMETHOD(GetRequestItem)
    (DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, DWORD index, OPCHANDLE* clientHandle,
     IOPCTKItem** item) override
    {
        // Valid indexes run from 0 to count - 1, so with count 2 an index of 2 is refused before
        // either array is touched.
        if (index >= count) return E_INVALIDARG;
        // Without items there is nothing to return: a handle of 0 gives OPC_E_INVALIDHANDLE, while
        // another handle, or no handle array, gives E_FAIL.
        if (items == nullptr) return serverHandles && serverHandles[index] == 0 ? OPC_E_INVALIDHANDLE : E_FAIL;
        *item = items[index];
        (*item)->AddRef();
        return (*item)->GetClientHandle(clientHandle);
    }
    STDMETHOD(GetLCID)(LCID* lcid) override
    {
        *lcid = 2048;
        return S_OK;
    }
    STDMETHOD(GetName)(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetServer)(IDAServerInternal**) override { return E_NOTIMPL; }
    STDMETHOD(GetPercentDeadband)(FLOAT*) override { return E_NOTIMPL; }
    STDMETHOD(GetScanner)(IOPCTKScanner**) override { return E_NOTIMPL; }
    STDMETHOD(GetServerHandle)(OPCHANDLE*) override { return E_NOTIMPL; }
    STDMETHOD(GetSubscriptionEngine)(IOPCTKSubscription**) override { return E_NOTIMPL; }
    STDMETHOD(GetUpdateRate)(DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(SetCallbackEnable)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(UnregisterRequest)(DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetItemByHandle)(OPCHANDLE, IOPCTKItem**) override { return E_NOTIMPL; }
    STDMETHOD(SetActive)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(SetClientHandle)(OPCHANDLE) override { return E_NOTIMPL; }
    STDMETHOD(SetRemoved)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(SetLCID)(LCID) override { return E_NOTIMPL; }
    STDMETHOD(StoreName)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(SetServer)(IDAServerInternal*) override { return E_NOTIMPL; }
    STDMETHOD(SetPercentDeadband)(FLOAT) override { return E_NOTIMPL; }
    STDMETHOD(SetServerHandle)(OPCHANDLE) override { return E_NOTIMPL; }
    STDMETHOD(SetTimeBias)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(SetUpdateRate)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetAddressSpace)(IOPCTKConfiguration*) override { return E_NOTIMPL; }
    STDMETHOD(IsAlwaysUpdateTimestamp)() override { return E_NOTIMPL; }
    STDMETHOD(SetScanner)(IOPCTKScanner*) override { return E_NOTIMPL; }
    STDMETHOD(ReportUpdateTime)(FILETIME) override { return E_NOTIMPL; }
    STDMETHOD(IsAlwaysForceUpdate)() override { return E_NOTIMPL; }
    STDMETHOD(SetComponent)(IOPCComponentInternal*) override { return E_NOTIMPL; }
    STDMETHOD(SetDAComponent)(IDAComponent*) override { return E_NOTIMPL; }
    STDMETHOD(Disconnect)() override { return E_NOTIMPL; }
};

// A scanner whose address space and settings the test sets, and which keeps
// the events it is asked to raise.
class CTestScanner : public COPCScanner {
public:
    // kind is "simple" or "tracking", after the method that recorded the event. The strings are
    // copies, so an event outlives the call that raised it.
    struct CEvent {
        std::u16string kind, source, message;
        DWORD category, severity;
    };
    void UseAddressSpace(IOPCTKAddressSpace* addressSpace)
    {
        std::scoped_lock lock(m_lock);
        m_addressSpace = addressSpace;
    }
    void SetTimes(DWORD dormantTime, DWORD collectionRate, DWORD stopDelay)
    {
        m_dormantTime = dormantTime;
        m_dormantCollectionRate = collectionRate;
        m_scannerStopDelay = stopDelay;
    }
    void SetChannelMaxTags(DWORD count) { m_channelMaxTags = count; }
    void SetWriteSettings(DWORD tracking, DWORD autoUpdate)
    {
        m_trackingWrites = tracking;
        m_writeAutoUpdateCache = autoUpdate;
    }
    // Keeps the event instead of passing it to the base class. source and message must not be
    // null, because strings are built from them; the remaining arguments are dropped.
    STDMETHOD(RaiseSimpleEvent)
    (LPCWSTR source, LPCWSTR, const FILETIME*, LPCWSTR message, DWORD category, DWORD severity, DWORD, DWORD*,
     VARIANT*) override
    {
        std::scoped_lock guard(m_eventLock);
        m_events.push_back({u"simple", source, message, category, severity});
        return S_OK;
    }
    STDMETHOD(RaiseTrackingEvent)
    (LPCWSTR source, LPCWSTR, const FILETIME*, LPCWSTR message, DWORD category, DWORD severity, LPCWSTR, DWORD, DWORD*,
     VARIANT*) override
    {
        std::scoped_lock guard(m_eventLock);
        m_events.push_back({u"tracking", source, message, category, severity});
        return S_OK;
    }
    // Only counts and does not call the base class, so a test can check how often the scanner
    // became active. OnDeactivate does the same for the way back.
    HRESULT OnActivate() override
    {
        ++m_activations;
        return S_OK;
    }
    HRESULT OnDeactivate() override
    {
        ++m_deactivations;
        return S_OK;
    }
    std::vector<CEvent> Events()
    {
        std::scoped_lock guard(m_eventLock);
        return m_events;
    }
    // Blocks other threads that need the activation lock for as long as the returned object lives.
    // The mutex is recursive, so the holding thread can still take it again, and the object must
    // be destroyed on the thread that got it.
    std::unique_lock<std::recursive_mutex> HoldActivation() { return std::unique_lock(m_activationLock); }
    // Gives the number of entries in each channel by channel name, copied under m_lock so that the
    // result is one consistent moment.
    std::map<std::u16string, size_t> ChannelCounts()
    {
        std::scoped_lock lock(m_lock);
        std::map<std::u16string, size_t> counts;
        for (const auto& [name, list] : m_channels) counts[name] = list.size();
        return counts;
    }

    std::atomic<int> m_activations{0};
    std::atomic<int> m_deactivations{0};
    // Guards m_events alone and is separate from the scanner's own m_lock.
    std::mutex m_eventLock;
    std::vector<CEvent> m_events;
};

// Runs the DA scheduler has completed so far: code outside the runtime
// library reads its scheduler through this.
inline DWORD DASchedulerCompletedRuns()
{
    // Fetched once, so that the null check and the call use the same scheduler. Without a
    // scheduler the count is 0.
    const auto scheduler = g_DAComponentScheduler.Get();
    return scheduler ? scheduler->GetCompletedCount() : 0;
}

// SetUp builds the layers bottom up (COM, schedulers, clock, address space, scanner) and TearDown
// takes them apart. Time moves only when a test moves the manual clocks, so a test decides when
// scheduled work falls due.
class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_EQ(CreateScheduler(g_ComponentScheduler, 2, m_clock), S_OK);
        ASSERT_EQ(CreateScheduler(g_DAComponentScheduler, 2, m_daClock), S_OK);
        // Hands the runtime a pointer to a member of this fixture; TearDown must take it back
        // before the fixture is destroyed.
        OsSetClock(&m_clock);
        m_spaceUnknown = Make<CDeviceSpace, IOPCTKAddressSpace>(&m_space);
        // Must come before any tag is requested, since CreateTag copies this pointer into each new
        // tag.
        m_space->m_device = &m_device;
        ASSERT_EQ(m_space->Initialize(), S_OK);
        CComPtr<IOPCTKRootBranch> root;
        ASSERT_EQ(m_space->GetRootBranch(&root), S_OK);
        ASSERT_EQ(root->QueryInterface(&m_root), S_OK);
        auto device1 = test::AddNode<COPCMemoryFolder, IOPCTKBranch>(m_root, u"Device1");
        auto device2 = test::AddNode<COPCMemoryFolder, IOPCTKBranch>(m_root, u"Device2");
        // The last argument holds the OPC access right bits, 1 for readable and 2 for writable, so
        // 3 allows both.
        AddLeaf(device1, u"Value", VT_R8, 3);
        AddLeaf(device1, u"Int", VT_I2, 3);
        AddLeaf(device1, u"ReadOnly", VT_R8, 1);
        AddLeaf(device1, u"WriteOnly", VT_R8, 2);
        AddLeaf(device2, u"Value", VT_R8, 3);
        m_scannerUnknown = Make<CTestScanner, IOPCTKScanner>(&m_scanner);
        m_scanner->UseAddressSpace(m_spaceUnknown);
    }
    void TearDown() override
    {
        // The scanner is stopped while both schedulers still exist, and they are destroyed before
        // the address space that their work may use.
        m_scanner->Stop();
        DestroyScheduler(g_DAComponentScheduler);
        DestroyScheduler(g_ComponentScheduler);
        // Done after the schedulers are gone, so no scheduled work sees the runtime's time jump
        // from the manual clock to the real one.
        OsSetClock(nullptr);
        // m_scanner is a plain pointer to the same object and must not be used from here on.
        m_scannerUnknown.Release();
        if (CComQIPtr<IOPCTKBranch> root(m_root.p); root) root->Clear();
        m_root.Release();
        m_spaceUnknown.Release();
        // Comes last, after the fixture's interface pointers are released. References kept by a
        // test body must be gone by then as well.
        CoUninitialize();
    }

    CComPtr<IOPCTKLeaf> AddLeaf(IOPCTKBranch* parent, LPCWSTR name, VARTYPE type, DWORD rights)
    {
        auto leaf = test::AddNode<COPCMemoryLeaf, IOPCTKLeaf>(parent, name);
        leaf->SetDataType(0, type);
        leaf->SetDataType(1, type);
        leaf->SetAccessRights(rights);
        return leaf;
    }
    // itemId is the full path in the tree, such as Device1.Value. A failed request is recorded as
    // a test failure but does not stop the test, so the returned pointer may be null.
    CComPtr<IOPCTKTag> Request(LPCWSTR itemId)
    {
        CComPtr<IOPCTKTag> tag;
        EXPECT_EQ(m_scannerUnknown->RequestTag(u"", itemId, nullptr, &tag), S_OK);
        return tag;
    }
    // object receives the class pointer without a reference, for access to Seen() and the fields.
    // It stays valid only while the returned interface pointer or another reference is held.
    CComPtr<IOPCTKItem> NewItem(IOPCTKTag* tag, DWORD subItemId = 0, OPCHANDLE clientHandle = 0,
                                CFakeItem** object = nullptr)
    {
        CFakeItem* made = nullptr;
        auto item = Make<CFakeItem, IOPCTKItem>(&made);
        made->m_tag = tag;
        made->m_subItemId = subItemId;
        made->m_clientHandle = clientHandle;
        if (object) *object = made;
        return item;
    }
    CComPtr<IOPCTKRequester> NewRequester(DWORD rateMs, CFakeRequester** object = nullptr)
    {
        CFakeRequester* made = nullptr;
        auto requester = Make<CFakeRequester, IOPCTKRequester>(&made);
        made->m_rate = rateMs;
        if (object) *object = made;
        return requester;
    }
    // The scanner active, as with a first subscription.
    void Activate() { ASSERT_EQ(m_scannerUnknown->AddClient(), S_OK); }

    // Both clocks start at the same moment but move separately: advancing this one moves the
    // general scheduler and the runtime's time, not the DA scheduler.
    CManualClock m_clock{At(0)};
    CManualClock m_daClock{At(0)};
    // The tags point to this object without owning it, so it must outlive each of them. It is a
    // member, and therefore still exists when TearDown releases the address space.
    CFakeDevice m_device;
    CDeviceSpace* m_space = nullptr;
    CComPtr<IOPCTKAddressSpace> m_spaceUnknown;
    CComPtr<IOPCTKBranch> m_root;
    // Gives access to the test methods of CTestScanner, while m_scannerUnknown holds the reference
    // that keeps the object alive. m_space and m_spaceUnknown are paired in the same way.
    CTestScanner* m_scanner = nullptr;
    CComPtr<IOPCTKScanner> m_scannerUnknown;
};

} // namespace sctest
