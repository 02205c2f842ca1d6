// The subscription engine of one group: the group's timing state (revised
// update rate, active and enable flags, client handle, percent deadband,
// keep-alive time, update method), its active items, the update task on
// the DA scheduler that collects changed items, and the delivery of data
// changes and keep-alives to the client's IOPCDataCallback sinks. Tags see
// it as the requester of the group's items.
//
// Threads: the group calls from client threads, the update and keep-alive
// tasks run on DA workers, items queue changes from polling threads.
// An item that records a change puts itself, once, on the engine's list of
// changed items; a tick looks only at those, so a tick of a group where
// nothing changed costs next to nothing whatever its size.
// Locks, outermost first: m_keepAliveLock, m_taskLock, m_itemSetLock (held
// across an item batch), m_stateLock (leaf: client handle, deadband, group,
// scanner, component, queue), a shard's lock of the changed items (leaf).
// Items call NoteChange, QueueChange and GetPercentDeadband holding their
// own locks: those take only the leaf locks.
// No engine lock is held while a client sink is called;
// m_tickLock keeps one tick at a time on the tick's buffers (it is taken
// before the item-set lock and held across the delivery), m_deliveryLock
// keeps two deliveries of this group from overlapping at the sinks.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/CItemValueArrays.h"
#include "ServerToolkit/RuntimeLIB/DA/DataAdviseHolder.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKRequester.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcDa.h"

class COPCSubscriptionGroup : public CComObjectRootEx<CComMultiThreadModel>,
                              public IConnectionPointContainerImpl<COPCSubscriptionGroup>,
                              public IConnectionPointImpl<COPCSubscriptionGroup, &IID_IOPCDataCallback>,
                              public IDataObject,
                              public IOPCTKSubscription,
                              public IOPCTKRequester {
public:
    COPCSubscriptionGroup() { s_instances.Construct(); }
    ~COPCSubscriptionGroup() override { s_instances.Destruct(); }

    DECLARE_NOT_AGGREGATABLE(COPCSubscriptionGroup)

    BEGIN_COM_MAP(COPCSubscriptionGroup)
    COM_INTERFACE_ENTRY(IOPCTKSubscription)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IOPCTKRequester)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(COPCSubscriptionGroup)
    CONNECTION_POINT_ENTRY(IID_IOPCDataCallback)
    END_CONNECTION_POINT_MAP()

    void FinalRelease();

    // IOPCTKSubscription
    STDMETHOD(AddItemRequests)(IOPCTKItem* item) override;
    STDMETHOD(AdviseRefreshComplete)(DWORD connection, DWORD source, DWORD transactionId) override;
    // Completions of asynchronous requests (COPCSubscriptionCallbacks.cpp).
    STDMETHOD(OnReadComplete)
    (DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) override;
    STDMETHOD(RefreshComplete)(DWORD transactionId, DWORD source) override;
    STDMETHOD(OnWriteComplete)(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, HRESULT* errors) override;
    STDMETHOD(HasAdviseConnection)(DWORD connection, STATDATA* data) override;
    STDMETHOD(IsActive)() override;
    STDMETHOD(GetClientHandle)(DWORD* handle) override;
    STDMETHOD(GetEnable)(BOOL* enable) override;
    STDMETHOD(GetPercentDeadband)(FLOAT* deadband) override;
    STDMETHOD(GetUpdateRate)(DWORD* rate) override;
    STDMETHOD(HasDataCallback)() override;
    STDMETHOD(BeginItemUpdate)() override;
    STDMETHOD(SendAdviseCompletion)
    (DWORD connection, DWORD format, DWORD transactionId, HRESULT status, DWORD count, OPCHANDLE* clientHandles,
     FILETIME* times, WORD* qualities, VARIANT* values, HRESULT* errors) override;
    STDMETHOD(RemoveItemRequests)(IOPCTKItem* item) override;
    STDMETHOD(SetActive)(BOOL active) override;
    STDMETHOD(SetEnable)(BOOL enable) override;
    STDMETHOD(SetClientHandle)(DWORD handle) override;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) override;
    STDMETHOD(SetPercentDeadband)(FLOAT deadband) override;
    STDMETHOD(SetUpdateRate)(DWORD rate) override;
    STDMETHOD(EndItemUpdate)() override;
    STDMETHOD(OnCancelComplete)(DWORD transactionId, DWORD unused) override;
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) override;
    STDMETHOD(SetMinUpdateRate)(DWORD rate) override;
    STDMETHOD(SetDefaultUpdateRate)(DWORD rate) override;
    STDMETHOD(SetBackgroundRequester)() override;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;
    STDMETHOD(HasAdviseSinks)() override;
    STDMETHOD(SetKeepAlive)(DWORD keepAliveMs, DWORD* revisedMs) override;
    STDMETHOD(GetKeepAlive)(DWORD* keepAliveMs) override;
    STDMETHOD(OnReadMaxAgeComplete)
    (DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities, FILETIME* times,
     HRESULT* errors) override;
    STDMETHOD(OnWriteVQTComplete)(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, HRESULT* errors) override;
    STDMETHOD(OnRefreshMaxAgeComplete)
    (DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities, FILETIME* times,
     HRESULT* errors) override;
    STDMETHOD(Disconnect)() override;
    STDMETHOD(SetUpdateMethod)(DWORD method) override;
    STDMETHOD(QueueChange)
    (OPCHANDLE* clientHandle, FILETIME* timeStamp, WORD* quality, HRESULT* error, VARIANT* value) override;
    STDMETHOD(GetUpdateMethod)(DWORD* method) override;
    STDMETHOD_(void, NoteChange)(IOPCTKItem* item) override;

    // IDataObject: the DA 1.0 data path (COPCSubscriptionDataObject.cpp).
    STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    STDMETHOD(GetDataHere)(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
    STDMETHOD(QueryGetData)(FORMATETC* pformatetc) override;
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override;
    STDMETHOD(SetData)(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override;
    STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    STDMETHOD(DUnadvise)(DWORD dwConnection) override;
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) override;

    // IOPCTKRequester
    STDMETHOD(IsForegroundUser)(BOOL* foreground) override;
    STDMETHOD(IsBackgroundUser)(BOOL* background) override;

    // One run of the update task.
    void UpdateTick();
    // Collects changed items (all of them with sendAll) and delivers them:
    // 0 when delivered, 1 when nothing was (or could be) delivered.
    int SendChanges(bool sendAll, bool waitForGood);
    int SendQueuedChanges();
    void OnKeepAlive();

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    // One collected change: the item (to acknowledge once delivered) and
    // its sample.
    struct CChange {
        CComPtr<IOPCTKItem> item;
        DWORD changeCount = 0;
        OPCHANDLE clientHandle = 0;
        CComVariant value;
        WORD quality = 0;
        FILETIME timeStamp{};
        HRESULT error = S_OK;
    };
    struct CQueued {
        CComVariant value;
        WORD quality = 0;
        FILETIME timeStamp{};
        HRESULT error = S_OK;
    };

    HRESULT ReevaluateUpdateTask();
    HRESULT StartUpdateTaskLocked();
    HRESULT StopUpdateTaskLocked();
    void RearmLocked();
    HRESULT ScheduleKeepAliveLocked(ULONGLONG due);
    void CancelKeepAliveLocked();
    // Requester changes of every item of the set (item-set lock held).
    void AttachItemsLocked(bool attach);
    HRESULT AttachItem(IOPCTKItem* item, bool attach);
    // Data delivery: notes the callback time, then every sink. S_OK when all
    // sinks took it, S_FALSE when any failed or none is connected.
    HRESULT DeliverData(std::vector<CChange>& changes);
    // Puts an item on the list of changed items (its mark is set).
    void PushChanged(IOPCTKItem* item);
    // Lets go of the changed items' list and their marks.
    void DropChanged();
    // The changed items' samples, in item order, into m_changes (tick lock
    // and item-set lock held).
    void CollectMarkedLocked();
    // Lets go of m_changes once delivered (m_tickLock held).
    void ReleaseChangesLocked();
    // Counts a tick that used `used` entries of buffers sized for more; true
    // once enough ticks in a row used little of them (m_tickLock held).
    bool NoteTickUseLocked(size_t used);
    // Lets go of the tick's buffers and the changed lists' spare room
    // (m_tickLock held).
    void ReleaseTickBuffersLocked();
    HRESULT OnDataChange(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities,
                         FILETIME* timeStamps, HRESULT* errors);
    HRESULT NoteCallbackTime(bool data, const FILETIME& time);
    CComPtr<IOPCTKGroup> Group();
    FLOAT PercentDeadband();
    // Counts and traces a call to the advise holder.
    void Count(DWORD counter, const char16_t* trace);
    // A stream of every active item from its cache in format, for GetData
    // (allocate) and GetDataHere.
    HRESULT StreamActiveItems(const FORMATETC* format, STGMEDIUM* medium, bool allocate);
    // Every DA 1.0 advise sink gets a stream of all active items in its
    // format: S_OK when any sink is advised, else S_FALSE.
    HRESULT SendAdvise();
    // Calls every IOPCDataCallback sink (counted and traced) with call(sink,
    // group handle), one delivery at a time; S_FALSE when any sink failed.
    template <class Call> HRESULT CallSinks(DWORD counter, const char16_t* trace, Call call);
    // The active items with a reference, copied under the item-set lock.
    std::vector<CComPtr<IOPCTKItem>> ActiveItems();
    // Every active item from the cache (source 1) or the device (2).
    HRESULT CollectValues(DWORD source, CItemValueArrays& out);
    HRESULT CollectCacheValues(CItemValueArrays& out);
    HRESULT CollectDeviceValues(CItemValueArrays& out);
    CComPtr<IOPCComponentInternal> ComponentRef();

    static DWORD WINAPI UpdateTaskCallback(void* context);
    static DWORD WINAPI KeepAliveCallback(void* context);

    std::recursive_mutex m_keepAliveLock;
    DWORD m_keepAliveMs = 0;
    DWORD m_keepAliveTaskId = 0;
    FILETIME m_lastCallbackTime{};

    std::recursive_mutex m_taskLock;
    std::atomic<bool> m_active{false}; // written under m_taskLock; read by item batches without it
    bool m_enabled = false;
    // Written under m_taskLock; read lock-free, as tags ask for them while
    // the engine holds its item-set lock.
    std::atomic<DWORD> m_updateRate{0};
    DWORD m_minRate = 0;
    DWORD m_defaultRate = 0;
    DWORD m_updateTaskId = 0;
    std::atomic<bool> m_taskRunning{false}; // written under m_taskLock; read by QueueChange without it
    bool m_initialDone = false;
    DWORD m_tickCount = 0;
    std::atomic<DWORD> m_updateMethod{0}; // read by item batches without m_taskLock
    std::atomic<bool> m_foreground{true};

    std::recursive_mutex m_itemSetLock;
    // Not counted: the group owns its items. Each item knows its place
    // (EngineSlot), so one leaves without a search.
    std::vector<IOPCTKItem*> m_items;
    bool m_itemsChanged = false;
    // The tags' count of renewed times (COPCTag::TimesRenewedCount) when
    // the last tick took the marked items; not valid while a marked item
    // may have been told before that (a new item, a failed delivery).
    ULONGLONG m_renewedSeen = 0;
    bool m_renewedSeenValid = false;

    std::mutex m_stateLock;
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKGroup> m_group;
    CComPtr<IOPCTKScanner> m_scanner;
    OPCHANDLE m_clientHandle = 0;
    FLOAT m_percentDeadband = 0;
    std::map<OPCHANDLE, CQueued> m_queue;

    std::mutex m_deliveryLock;

    // Items that marked a change since the last tick, each with a reference,
    // in shards: a storing thread feeds the shard of its own index, so
    // threads storing into one group at once seldom meet at a lock. Each
    // shard has its own cache lines.
    static constexpr size_t kChangedShards = 8;
    struct alignas(64) CChangedShard {
        std::mutex lock;
        std::vector<CComPtr<IOPCTKItem>> items;
    };
    std::array<CChangedShard, kChangedShards> m_changed;
    // Set after a push, cleared by the tick that takes the shards' items:
    // a tick of a group where nothing changed looks at no shard.
    std::atomic<bool> m_anyChanged{false};
    // Takes every shard's items into taken (emptied first), keeping the
    // shards' buffers.
    void TakeChanged(std::vector<CComPtr<IOPCTKItem>>& taken);
    // A tick's buffers, kept from tick to tick (m_tickLock).
    std::mutex m_tickLock;
    std::vector<CComPtr<IOPCTKItem>> m_tickItems;
    std::array<std::vector<CComPtr<IOPCTKItem>>, kChangedShards> m_tickShards;
    std::vector<CChange> m_changes;
    std::vector<OPCHANDLE> m_handles;
    std::vector<VARIANT> m_values;
    std::vector<WORD> m_qualities;
    std::vector<FILETIME> m_timeStamps;
    std::vector<HRESULT> m_errors;
    // Ticks in a row that used under a quarter of the buffers, over a
    // second at least: a group whose items stand still gives back what a
    // burst of changes made it keep, while a fast group keeps them from one
    // poll to the next.
    static constexpr DWORD kQuietTicksBeforeRelease = 4;
    static constexpr DWORD kQuietMsBeforeRelease = 1000;
    static constexpr size_t kAlwaysKeptChanges = 256;
    DWORD m_quietTicks = 0;

    DataAdviseHolder m_adviseHolder;
    // The formats GetData serves: 0 until a data delivery and again after
    // each item batch, then the two data formats (1).
    std::atomic<DWORD> m_servedFormats{0};

    static inline CInstanceCounter s_instances;
};

// Hands the scanner the factory of this engine (once; later calls do
// nothing). Called before a group subscribes.
void RegisterSubscriptionEngine();
