// COPCEventSubscription: an AE client's event subscription. The AE component
// manager hands it every event; while active it filters each one into the
// client's ONEVENTSTRUCT, buffers it, and its buffer task on the AE pool
// delivers the buffer to the IOPCEventSink connections. Refresh walks the
// conditions and sends the active or unacknowledged ones to one connection.
// The last Release lets go of the sinks at once (nobody can unadvise them
// any more) and starts a delayed teardown: calls in progress end, then a
// thread of its own deactivates and destroys the subscription.
//
// Threads: client calls, the broadcasting thread (OnNewEvents), AE workers
// (buffer and refresh tasks) and the teardown thread. Lock order: main lock,
// then task lock, then filter lock, then buffer lock; the event server's lock
// comes before all of them. No lock is held while a client sink is called:
// a full buffer is handed to the buffer task, which delivers with no lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcAe.h"

class COPCEventSubscription : public CComObjectRootEx<CComMultiThreadModel>,
                              public IAEEventSubscription,
                              public IOPCEventSubscriptionMgt,
                              public IConnectionPointContainerImpl<COPCEventSubscription>,
                              public IConnectionPointImpl<COPCEventSubscription, &IID_IOPCEventSink> {
public:
    COPCEventSubscription();
    ~COPCEventSubscription() override;

    BEGIN_COM_MAP(COPCEventSubscription)
    COM_INTERFACE_ENTRY(IAEEventSubscription)
    COM_INTERFACE_ENTRY(IOPCEventSubscriptionMgt)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(COPCEventSubscription)
    CONNECTION_POINT_ENTRY(IID_IOPCEventSink)
    END_CONNECTION_POINT_MAP()

    // Makes a subscription with one reference for the caller, destroyed
    // through the delayed teardown after its last Release.
    static HRESULT Create(IAEEventSubscription** subscription);
    // How long a released subscription keeps working (5000 ms unless a test
    // shortens it).
    static void SetReleaseDelay(DWORD ms);

    // IAEEventSubscription
    STDMETHOD(GetActive)(BOOL* active) override;
    STDMETHOD(GetBufferTime)(DWORD* bufferTimeMs) override;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) override;
    STDMETHOD(GetMaxSize)(DWORD* maxSize) override;
    STDMETHOD(OnNewEvents)(IAEEventRecord* record) override;
    STDMETHOD(SetActive)(BOOL active) override;
    STDMETHOD(SetBufferTime)(DWORD bufferTimeMs) override;
    STDMETHOD(SetClientHandle)(OPCHANDLE handle) override;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;
    STDMETHOD(SetServer)(IAEServerInternal* server) override;
    STDMETHOD(SetMaxSize)(DWORD maxSize) override;
    STDMETHOD(GetServer)(IAEServerInternal** server) override;
    // In the created object, which knows its teardown.
    STDMETHOD(AddRefIfAlive)() override = 0;

    // IOPCEventSubscriptionMgt
    STDMETHOD(SetFilter)
    (DWORD dwEventType, DWORD dwNumCategories, DWORD* pdwEventCategories, DWORD dwLowSeverity, DWORD dwHighSeverity,
     DWORD dwNumAreas, LPWSTR* pszAreaList, DWORD dwNumSources, LPWSTR* pszSourceList) override;
    STDMETHOD(GetFilter)
    (DWORD* pdwEventType, DWORD* pdwNumCategories, DWORD** ppdwEventCategories, DWORD* pdwLowSeverity,
     DWORD* pdwHighSeverity, DWORD* pdwNumAreas, LPWSTR** ppszAreaList, DWORD* pdwNumSources,
     LPWSTR** ppszSourceList) override;
    STDMETHOD(SelectReturnedAttributes)(DWORD dwEventCategory, DWORD dwCount, DWORD* dwAttributeIDs) override;
    STDMETHOD(GetReturnedAttributes)(DWORD dwEventCategory, DWORD* pdwCount, DWORD** ppdwAttributeIDs) override;
    STDMETHOD(Refresh)(DWORD dwConnection) override;
    STDMETHOD(CancelRefresh)(DWORD dwConnection) override;
    STDMETHOD(GetState)
    (BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize, OPCHANDLE* phClientSubscription) override;
    STDMETHOD(SetState)
    (BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize, OPCHANDLE hClientSubscription,
     DWORD* pdwRevisedBufferTime, DWORD* pdwRevisedMaxSize) override;

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

protected:
    // The object as it is created: its last Release starts the teardown.
    class CObject;

    // The record as this client selected it: S_OK when it passes the filter,
    // S_FALSE when it does not (out filled either way), or a failure.
    HRESULT FilterEvents(IAEEventRecord* record, ONEVENTSTRUCT* out);
    virtual HRESULT SourceMatches(LPCWSTR text, LPCWSTR pattern);

private:
    using Batch = std::vector<ONEVENTSTRUCT>;

    HRESULT SetActiveInternal(bool active);
    HRESULT StartBufferTaskLocked();
    void StopBufferTaskLocked(bool wait);
    void CancelRefreshTaskLocked(bool wait);
    // Moves the buffered events into the delivery queue and has the buffer
    // task run now.
    void HandBufferToDeliveryLocked();
    // A buffer of the capacity in place of one handed on: the spare when it
    // is large enough.
    void RenewBufferLocked();
    static DWORD BufferTask(void* context);
    static DWORD RefreshTask(void* context);
    HRESULT Flush();
    HRESULT RunRefresh();
    HRESULT DeliverToAll(Batch& events);
    // Unadvises every sink.
    void ReleaseSinks();
    HRESULT DeliverToRefreshConnection(DWORD connection, Batch& events, bool last);
    void ReportDeliveryTime();
    // Whether a sink is advised under that cookie.
    bool HasConnection(DWORD connection);
    bool MatchesFilter(const ONEVENTSTRUCT& event, std::u16string_view area);
    bool AreaMatchesLocked(std::u16string_view area);
    HRESULT CheckAreas(IOPCEventAreaBrowser* browser, DWORD count, LPWSTR* list, bool sources);
    void Teardown();
    static void FreeBatch(Batch& events);

    // Main lock: client handle, maximum size.
    std::recursive_mutex m_lock;
    OPCHANDLE m_clientHandle = 0;
    DWORD m_maxSize = 0;

    // Task lock: active, buffer time, buffer task and refresh bookkeeping.
    std::recursive_mutex m_taskLock;
    bool m_active = false;
    DWORD m_bufferTimeMs = 50;
    bool m_bufferTaskRunning = false;
    DWORD m_bufferTaskId = 0;
    std::atomic<bool> m_refreshRunning{false};
    DWORD m_refreshTaskId = 0;
    DWORD m_refreshConnection = 0;

    // Filter lock: the filter and the returned attributes, which event
    // intake reads under the task lock.
    std::recursive_mutex m_filterLock;
    std::map<DWORD, std::vector<DWORD>> m_returnedAttributes;
    DWORD m_eventTypes = OPC_ALL_EVENTS;
    std::set<DWORD> m_categories;
    DWORD m_lowSeverity = 0;
    DWORD m_highSeverity = 1000;
    std::set<std::u16string> m_areas;
    std::set<std::u16string> m_sources;

    // Buffer lock: buffered events and the batches waiting for delivery.
    std::mutex m_bufferLock;
    Batch m_buffer;
    DWORD m_capacity = 0;
    ULONGLONG m_dropped = 0; // events refused for want of a buffer; under m_bufferLock
    std::deque<Batch> m_pending;
    // A delivered batch's array, kept for the next buffer: a fresh array of
    // the capacity each run was mapped, faulted in page by page while the
    // alarms were evaluated, and unmapped with every thread's TLB flushed.
    Batch m_spare;
    bool m_broughtForward = false; // the next buffer-task run is for m_pending only
    std::mutex m_deliveryLock;     // one delivery to the sinks at a time

    CComPtr<IOPCComponentInternal> m_component;
    IAEComponent* m_aeComponent = nullptr; // not counted: the component owns it
    CComPtr<IAEServerInternal> m_server;

    static inline CInstanceCounter s_instances;
};
