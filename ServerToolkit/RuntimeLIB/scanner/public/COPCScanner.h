// COPCScanner: the hub between the OPC servers and the device layer. It
// keeps the tags by item ID (RequestTag, ReleaseTag) and retires unused ones
// (the dormant sweep), owns the channels that poll them, lends 20 pooled
// read and 5 pooled write operations for synchronous client I/O, creates the
// subscription engines of groups, raises the runtime's AE events and
// switches the device layer on with the first client and off again
// ScannerStopDelay ms after the last one left. The driver's scanner derives
// from it (operations, OnDeactivate).
//
// Threads: client threads, channel ticks and the scanner's tasks on the
// general scheduler. Locks, outermost first: the main lock (tags, dormant
// count, subscriptions, channels, component and configuration pointers),
// the activation lock (client count, active state, the stop task), the pool
// locks and the poll locks. Tags are counted and queried outside the main
// lock, since a tag holds its own lock while it asks for a channel.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventRecord.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKChannel.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "platform/com/Atl.h"

class COPCScanner : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKScanner {
public:
    static constexpr LONG kReadPoolSize = 20;
    static constexpr LONG kWritePoolSize = 5;

    COPCScanner();
    ~COPCScanner() override;

    BEGIN_COM_MAP(COPCScanner)
    COM_INTERFACE_ENTRY(IOPCTKScanner)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    // IOPCTKScanner
    STDMETHOD(AddSubscription)(IOPCTKGroup* group, IOPCTKSubscription** engine) override;
    STDMETHOD(Start)() override;
    STDMETHOD(Stop)() override;
    STDMETHOD(NewReadOperation)(IOPCTKReadOperation** operation) override;
    STDMETHOD(NewWriteOperation)(IOPCTKWriteOperation** operation) override;
    STDMETHOD(ExecuteRead)
    (IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, OPCHANDLE* clientHandles,
     FILETIME* times, WORD* qualities, VARIANT* values, HRESULT* errors) override;
    STDMETHOD(ExecuteWriteValues)
    (IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, VARIANT* values,
     HRESULT* errors) override;
    STDMETHOD(ExecuteWrite)
    (IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, VARIANT* values,
     BOOL* qualitySpecified, WORD* qualities, BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors) override;
    STDMETHOD(ReleaseTagOnly)(IOPCTKTag* tag) override { return ReleaseTag(nullptr, tag); }
    STDMETHOD(RemoveSubscription)(IOPCTKSubscription* engine) override;
    STDMETHOD(RequestTagOnly)(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag) override
    {
        return RequestTag(accessPath, itemId, nullptr, tag);
    }
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) override;
    STDMETHOD(RequestTag)(LPCWSTR accessPath, LPCWSTR itemId, IUnknown* context, IOPCTKTag** tag) override;
    STDMETHOD(ReleaseTag)(IUnknown* context, IOPCTKTag* tag) override;
    STDMETHOD(AddClient)() override;
    STDMETHOD(RemoveClient)() override;
    STDMETHOD(RunReadOperation)
    (IOPCTKReadOperation* operation, DWORD kind, DWORD count, OPCHANDLE* clientHandles, FILETIME* times,
     WORD* qualities, VARIANT* values, HRESULT* errors) override;
    STDMETHOD(RunWriteOperation)
    (IOPCTKWriteOperation* operation, DWORD kind, DWORD count, VARIANT* values, BOOL* qualitySpecified, WORD* qualities,
     BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors) override;
    STDMETHOD(CloseGate)() override;
    STDMETHOD(OpenGate)() override;
    STDMETHOD(FindTag)(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag) override;
    STDMETHOD(GetAddressSpace)(IOPCTKAddressSpace** addressSpace) override;
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) override;
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) override;
    STDMETHOD(QueryTagReserved)(IOPCTKTag* tag, LONG* value) override;
    STDMETHOD(FindOrCreateChannel)(LPCWSTR name, DWORD rateMs, IOPCTKChannel** channel) override;
    STDMETHOD(RemoveChannel)(LPCWSTR name, IOPCTKChannel* channel) override;
    STDMETHOD(GetDormantTagCount)(LONG* count) override;
    STDMETHOD(GetRequestedTagCount)(LONG* count) override;
    STDMETHOD(GetExpiredTagCount)(LONG* count) override;
    STDMETHOD(GetGoodTagCount)(LONG* count) override;
    STDMETHOD(GetBadTagCount)(LONG* count) override;
    STDMETHOD(GetBackgroundExpiredTagCount)(LONG* count) override;
    STDMETHOD(GetTagCount)(LONG* count) override;
    STDMETHOD(GetForegroundTagCount)(LONG* count) override;
    STDMETHOD(GetBackgroundTagCount)(LONG* count) override;
    STDMETHOD(GetBackgroundOnlyTagCount)(LONG* count) override;
    STDMETHOD(GetForegroundOnlyTagCount)(LONG* count) override;
    STDMETHOD(UpdateTagValues)(DWORD count, OPCTKTAGVALUE* records) override;
    STDMETHOD(RaiseEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD eventType, DWORD categoryId,
     DWORD severity, LPCWSTR actorId, LPCWSTR conditionName, LPCWSTR subConditionName, WORD changeMask, WORD newState,
     WORD quality, BOOL ackRequired, const FILETIME* activeTime, DWORD cookie, DWORD attributeCount,
     DWORD* attributeIds, VARIANT* attributeValues) override;
    STDMETHOD(RaiseConditionEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD categoryId, DWORD severity,
     LPCWSTR actorId, LPCWSTR conditionName, LPCWSTR subConditionName, WORD changeMask, WORD newState, WORD quality,
     BOOL ackRequired, const FILETIME* activeTime, DWORD cookie, DWORD attributeCount, DWORD* attributeIds,
     VARIANT* attributeValues) override;
    STDMETHOD(RaiseSimpleEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD categoryId, DWORD severity,
     DWORD attributeCount, DWORD* attributeIds, VARIANT* attributeValues) override;
    STDMETHOD(RaiseTrackingEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD categoryId, DWORD severity,
     LPCWSTR actorId, DWORD attributeCount, DWORD* attributeIds, VARIANT* attributeValues) override;
    STDMETHOD(AddPolledTag)(IOPCTKTag* tag, DWORD rateMs) override;
    STDMETHOD(RemovePolledTag)(IOPCTKTag* tag) override;
    STDMETHOD(SetPolledTagRate)(IOPCTKTag* tag, DWORD rateMs) override;
    STDMETHOD(WaitForGate)() override;

    // Hooks and factories, called on the object inside the runtime.
    virtual HRESULT FindLiveTag(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag);
    virtual HRESULT OnPollTick() { return S_OK; }
    virtual HRESULT CreateReadOperation(IOPCTKReadOperation** operation);
    virtual HRESULT CreateWriteOperation(IOPCTKWriteOperation** operation);
    virtual HRESULT CreateChannel(IOPCTKChannel** channel);
    // The base makes the engine that the DA side registered (E_NOTIMPL
    // before it did): the scanner does not know the DA classes.
    virtual HRESULT CreateSubscription(IOPCTKSubscription** engine);
    using SubscriptionFactory = HRESULT (*)(IOPCTKSubscription** engine);
    static void SetSubscriptionFactory(SubscriptionFactory factory);
    virtual HRESULT CreateTag(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag);
    virtual HRESULT OnTagRemoved(LPCWSTR itemId, IOPCTKTag* tag);
    virtual HRESULT OnTagActivated(LPCWSTR itemId, IOPCTKTag* tag);
    virtual HRESULT GetTagDormantTime(IOPCTKTag* tag, DWORD* ms);
    virtual HRESULT OnTagReleased(LPCWSTR itemId, IOPCTKTag* tag);
    // The device layer's switch: on with the first client, off after the
    // last one left (and the stop delay).
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }

    // Whether the device layer is on.
    bool IsActive();

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

protected:
    // Keyed by a view of the tag's own item ID: the entry holds the tag.
    using TagMap = std::unordered_multimap<std::u16string_view, CComPtr<IOPCTKTag>>;

    HRESULT NewEventRecord(LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD categoryId,
                           DWORD severity, CComPtr<IAEComponent>& delivery, CComPtr<IAEEventRecord>& record);
    HRESULT DeliverEvent(IAEComponent* delivery, IAEEventRecord* record, DWORD attributeCount, DWORD* attributeIds,
                         VARIANT* attributeValues);
    HRESULT Activate();
    HRESULT Deactivate();
    HRESULT RunDeactivationLocked();
    void DormantSweep();
    // Queues a tag that became dormant by when it expires, or takes it out.
    void QueueDormantLocked(IOPCTKTag* tag);
    void ForgetDormantLocked(IOPCTKTag* tag);
    void ArmPollTask();
    // The tags of the map, taken under the main lock, for queries outside it.
    std::vector<CComPtr<IOPCTKTag>> TagsSnapshot();
    template <class Predicate> HRESULT CountTags(LONG* count, Predicate predicate);
    HRESULT RunRead(IOPCTKReadOperation* operation, IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles,
                    IOPCTKItem** items, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
                    HRESULT* errors);
    HRESULT RunWrite(IOPCTKWriteOperation* operation, IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles,
                     IOPCTKItem** items, VARIANT* values, BOOL* qualitySpecified, WORD* qualities,
                     BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors);
    static DWORD WINAPI DormantCallback(void* context);
    static DWORD WINAPI StopCallback(void* context);
    static DWORD WINAPI PollCallback(void* context);

    std::recursive_mutex m_lock; // the main lock
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKConfiguration> m_configuration;
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    TagMap m_tags;
    LONG m_dormantCount = 0;
    // The dormant tags by when they expire, so that a sweep costs what
    // expires rather than what waits; and each one's place in that order.
    std::set<std::pair<ULONGLONG, IOPCTKTag*>> m_dormantQueue;
    std::unordered_map<IOPCTKTag*, ULONGLONG> m_dormantExpiry;
    ULONGLONG m_sweptShutdowns = 0; // COPCTag::ShutdownCount() at the last look for shut-down tags
    std::map<IOPCTKSubscription*, CComPtr<IOPCTKSubscription>> m_subscriptions;
    std::map<std::u16string, std::vector<CComPtr<IOPCTKChannel>>> m_channels;

    std::mutex m_readPoolLock;
    std::deque<CComPtr<IOPCTKReadOperation>> m_readPool;
    std::counting_semaphore<kReadPoolSize> m_readSlots{kReadPoolSize};
    std::mutex m_writePoolLock;
    std::deque<CComPtr<IOPCTKWriteOperation>> m_writePool;
    std::counting_semaphore<kWritePoolSize> m_writeSlots{kWritePoolSize};

    std::recursive_mutex m_activationLock;
    LONG m_clientCount = 0; // activation lock
    BOOL m_alwaysActive = 0;
    BOOL m_active = 0;          // activation lock
    DWORD m_stopTaskId = 0;     // activation lock
    bool m_stopPending = false; // activation lock: the last client left, the stop task waits

    // Settings read by Start.
    DWORD m_dormantTime = 600000;
    DWORD m_dormantCollectionRate = 10000;
    DWORD m_scannerStopDelay = 0;
    DWORD m_channelMaxTags = 1000;
    DWORD m_trackingWrites = 0;
    DWORD m_writeAutoUpdateCache = 0;
    DWORD m_dormantTaskId = 0; // main lock

    std::mutex m_pollLock;
    std::multimap<IOPCTKTag*, DWORD> m_polledTags; // poll lock
    DWORD m_pollPeriod = kNoScanRate;              // poll lock
    std::mutex m_pollTaskLock;
    DWORD m_pollTaskId = 0; // poll-task lock

    HANDLE m_gate = nullptr; // manual reset, set while channels may poll

private:
    static CInstanceCounter s_instances;
};
