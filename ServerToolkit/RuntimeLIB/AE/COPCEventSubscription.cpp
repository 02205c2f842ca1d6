/*
 * Gathers the events meant for one client and delivers them in batches to its IOPCEventSink
 * connections. OnNewEvents filters a record into m_buffer, and the periodic BufferTask calls
 * Flush, which sends a full batch from m_pending or else the current buffer. Refresh runs as a
 * separate task and reports the present conditions to a single connection. Where several are
 * needed, m_lock is taken before m_taskLock and that before m_bufferLock; m_deliveryLock is held
 * across the sink calls of a flush. The last release begins a delayed teardown, which stops the
 * tasks before it frees events and references.
 */
#include "ServerToolkit/RuntimeLIB/base/public/LiveReference.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventSubscription.h"

#include "ServerToolkit/RuntimeLIB/AE/AERecords.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/win/WinString.h"
#include "platform/opc/OpcError.h"

namespace {

// Lower bound that SetBufferTime applies: a request for 20 ms becomes 50 ms.
constexpr DWORD kMinBufferTimeMs = 50;
// Upper bound for the maximum size, and also the value that a requested size of 0 turns into.
constexpr DWORD kLargestMaxSize = 10000;
// Ordinary deliveries and refresh deliveries both count their OnEvent calls here.
constexpr DWORD kCounterOnEvent = 39;

// Atomic because SetReleaseDelay may change it while teardown threads read it. Each thread reads
// it once when it starts, so a change does not shorten a wait already begun.
std::atomic<DWORD> g_releaseDelayMs{5000};

} // namespace

// The created object: a Release that brings the count to 0 hands the object
// to a teardown thread instead of deleting it; the teardown sets the count
// to 1 first, so calls during it cannot start a second teardown.
class COPCEventSubscription::CObject final : public COPCEventSubscription {
public:
    // The module stays locked from here to the destructor. This covers the delay after the last
    // release, when no client reference would keep the code loaded.
    CObject() { _AtlModuleLock(); }
    ~CObject() override
    {
        // Moves the count far away from 0, so a reference taken and dropped during destruction
        // cannot look like the last release.
        m_dwRef = _AtlDestroyedRef;
        _AtlModuleUnlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        // Read while this reference still holds the object: once a teardown
        // runs, a release must not touch the object after its decrement.
        const bool tearingDown = m_tearingDown.load();
        const ULONG count = InternalRelease();
        // A reference taken and dropped during the delay moves the count from 0 to 1 and back to
        // 0. The flag is already set by then, so the second 0 starts nothing.
        if (count == 0 && !tearingDown) {
            m_tearingDown = true;
            StartTeardown();
        }
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override { return _InternalQueryInterface(iid, object); }
    // Not once its teardown started: the teardown sets the count to 1 again.
    STDMETHOD(AddRefIfAlive)() override { return m_tearingDown ? S_FALSE : AddRefIfLive(m_dwRef); }

    // Tears down at once, on this thread.
    void Destroy()
    {
        // Create uses this for an object it could not hand out. The flag goes first, so that
        // releases during the teardown do not start a thread for the same object.
        m_tearingDown = true;
        TeardownAndDelete();
    }

private:
    void StartTeardown()
    {
        // A separate thread lets the releasing caller return at once and is free to wait for
        // running tasks. If no thread can be started, the teardown takes place right here without
        // the delay, since otherwise the object would stay forever.
        try {
            StartRuntimeThread([this] {
                WaitOnRuntimeThread(g_releaseDelayMs.load());
                TeardownAndDelete();
            });
        } catch (const std::system_error&) {
            TeardownAndDelete();
        }
    }

    // The count goes to 1 with a full barrier, so that every reference taken
    // and dropped meanwhile happened before the teardown.
    void TeardownAndDelete()
    {
        InterlockedExchange(&m_dwRef, 1);
        // This has to happen before the delete: Teardown passes this object to the manager, and
        // calls back to AddRef or Release need the complete object, which is gone once the base
        // destructor runs.
        Teardown();
        delete this;
    }

    // Goes from false to true once and is not set back.
    std::atomic<bool> m_tearingDown{false};
};

COPCEventSubscription::COPCEventSubscription()
{
    s_instances.Construct();
}

COPCEventSubscription::~COPCEventSubscription()
{
    // The event structures own memory that the vector would not free. Teardown has normally
    // emptied both lists already, and as FreeBatch clears what it frees, nothing is freed twice.
    FreeBatch(m_buffer);
    for (Batch& batch : m_pending) FreeBatch(batch);
    s_instances.Destruct();
}

HRESULT COPCEventSubscription::Create(IAEEventSubscription** subscription)
{
    if (subscription == nullptr) return E_POINTER;
    *subscription = nullptr;
    auto* object = new (std::nothrow) CObject;
    if (object == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = object->FinalConstruct();
    // The new object has a count of 0, and this gives the caller its first reference. On failure
    // there may be no reference whose release would remove the object, hence Destroy.
    if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IAEEventSubscription, reinterpret_cast<void**>(subscription));
    if (FAILED(hr)) object->Destroy();
    return hr;
}

void COPCEventSubscription::SetReleaseDelay(DWORD ms)
{
    g_releaseDelayMs = ms;
}

void COPCEventSubscription::FreeBatch(Batch& events)
{
    // Frees what the events point to. The clear afterwards keeps the vector's capacity, which
    // Flush relies on when it saves the storage for reuse.
    for (ONEVENTSTRUCT& event : events) FreeEventStruct(event);
    events.clear();
}

// ---- Internal interface -----------------------------------------------------------------------

STDMETHODIMP COPCEventSubscription::GetActive(BOOL* active)
{
    if (active == nullptr) return E_POINTER;
    // The active flag and the buffer time belong to m_taskLock, while the client handle, maximum
    // size and server belong to m_lock.
    std::scoped_lock lock(m_taskLock);
    *active = m_active;
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::GetBufferTime(DWORD* bufferTimeMs)
{
    if (bufferTimeMs == nullptr) return E_POINTER;
    std::scoped_lock lock(m_taskLock);
    *bufferTimeMs = m_bufferTimeMs;
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::GetClientHandle(OPCHANDLE* handle)
{
    if (handle == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *handle = m_clientHandle;
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::GetMaxSize(DWORD* maxSize)
{
    if (maxSize == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *maxSize = m_maxSize;
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::OnNewEvents(IAEEventRecord* record)
{
    if (record == nullptr) return E_INVALIDARG;
    // Held until the event is stored, so once SetActive(FALSE) has returned no further event
    // enters the buffer.
    std::scoped_lock lock(m_taskLock);
    if (!m_active) return S_FALSE;
    ONEVENTSTRUCT event{};
    HRESULT hr = FilterEvents(record, &event);
    if (FAILED(hr)) return hr;
    // S_FALSE means that the filter rejected the event. The structure may be partly filled and is
    // freed, and the manager gets S_OK because nothing went wrong.
    if (hr == S_FALSE) {
        FreeEventStruct(event);
        return S_OK;
    }
    std::scoped_lock bufferLock(m_bufferLock);
    // With a capacity of 100, the 101st event finds 100 stored; these move to m_pending as one
    // batch and the new event becomes the first in the renewed buffer.
    if (m_buffer.size() >= m_capacity) {
        // SetMaxSize does not store a capacity of 0, so this means that no buffer has been set up
        // yet.
        if (m_capacity == 0) {
            // Never silently: the trace says so, with the count so far.
            FreeEventStruct(event);
            if (m_component) {
                const std::u16string text = u"Event dropped: the subscription has no buffer (" +
                                            win::Utf8ToUtf16(std::to_string(++m_dropped)) + u" dropped).";
                m_component->TraceHResult(text.c_str(), kTraceLevelFailure, E_FAIL);
            }
            return E_FAIL;
        }
        HandBufferToDeliveryLocked();
    }
    m_buffer.push_back(event); // the buffer takes over the record's memory
    return S_OK;
}

void COPCEventSubscription::HandBufferToDeliveryLocked()
{
    // The caller holds m_taskLock for the task ID and buffer time, and m_bufferLock for the lists.
    // An empty buffer is not handed on, so m_pending holds no empty batches.
    if (m_buffer.empty()) return;
    m_pending.push_back(std::move(m_buffer));
    RenewBufferLocked();
    // Tells the next Flush that it runs early on behalf of a full batch. Without a buffer task
    // nothing is rescheduled, and the batch waits in m_pending until a task runs.
    m_broughtForward = true;
    if (auto scheduler = g_AEComponentScheduler.Get(); scheduler && m_bufferTaskId != 0)
        scheduler->Reschedule(m_bufferTaskId, nullptr, m_bufferTimeMs);
}

STDMETHODIMP COPCEventSubscription::SetActive(BOOL active)
{
    return SetActiveInternal(active != FALSE);
}

HRESULT COPCEventSubscription::SetActiveInternal(bool active)
{
    std::scoped_lock lock(m_taskLock);
    if (active == m_active) return S_OK;
    m_active = active;
    // The task already matches the wanted state, so there is nothing to start or stop.
    if (m_active == m_bufferTaskRunning) return S_OK;
    if (m_active) return StartBufferTaskLocked();
    // No waiting here: a client may deactivate from within OnEvent, and that run would then wait
    // for itself. Events still buffered are kept and go out after the next activation.
    StopBufferTaskLocked(false);
    CancelRefreshTaskLocked(false);
    return S_OK;
}

HRESULT COPCEventSubscription::StartBufferTaskLocked()
{
    auto scheduler = g_AEComponentScheduler.Get();
    // The caller holds m_taskLock. The task gets a bare this pointer, so it must be removed, and a
    // run in progress waited for, before the object is deleted.
    m_bufferTaskRunning = true;
    // Steady rate: runs come a buffer time apart, however long each took
    // (events wait no longer than that), except that a run that took longer
    // than the buffer time is not followed by runs that catch up: the next
    // comes a buffer time after it.
    if (!scheduler || scheduler->AddTaskEx(&BufferTask, this, nullptr, m_bufferTimeMs, kTaskModeSteadyRate,
                                           &m_bufferTaskId, nullptr) == 0) {
        m_bufferTaskId = 0;
        m_bufferTaskRunning = false;
        return E_FAIL;
    }
    return S_OK;
}

void COPCEventSubscription::StopBufferTaskLocked(bool wait)
{
    m_bufferTaskRunning = false;
    if (m_bufferTaskId == 0) return;
    if (auto scheduler = g_AEComponentScheduler.Get()) scheduler->RemoveTask(m_bufferTaskId, wait);
    // An ID of 0 stands for no task and keeps SetBufferTime and HandBufferToDeliveryLocked from
    // rescheduling a removed one.
    m_bufferTaskId = 0;
}

void COPCEventSubscription::CancelRefreshTaskLocked(bool wait)
{
    if (!m_refreshRunning || m_refreshTaskId == 0) return;
    auto scheduler = g_AEComponentScheduler.Get();
    // If the scheduler no longer knows the task, the flag is left alone here; RefreshTask clears
    // it itself at the end of its run.
    if (scheduler && scheduler->RemoveTask(m_refreshTaskId, wait) != kTaskNotFound) m_refreshRunning = false;
}

STDMETHODIMP COPCEventSubscription::SetBufferTime(DWORD bufferTimeMs)
{
    std::scoped_lock lock(m_taskLock);
    m_bufferTimeMs = std::max(bufferTimeMs, kMinBufferTimeMs);
    // A task already scheduled still has the old period, so it is given the new one now.
    if (m_bufferTaskRunning && m_bufferTaskId != 0)
        if (auto scheduler = g_AEComponentScheduler.Get())
            scheduler->Reschedule(m_bufferTaskId, nullptr, m_bufferTimeMs);
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::SetClientHandle(OPCHANDLE handle)
{
    std::scoped_lock lock(m_lock);
    m_clientHandle = handle;
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::SetComponent(IOPCComponentInternal* component)
{
    m_component = component;
    // Cleared first, so that a failure below leaves no manager from an earlier component.
    // RunRefresh and Teardown both test for null.
    m_aeComponent = nullptr;
    if (component == nullptr) return E_INVALIDARG;
    CComPtr<IOPCComponentManagerInternal> manager;
    HRESULT hr = component->GetComponentManager(kConnectionTypeAE, &manager);
    CComQIPtr<IAEComponent> aeComponent(manager);
    // A failed lookup returns its own code; a manager that lacks the AE interface gives
    // E_NOINTERFACE.
    if (FAILED(hr) || !aeComponent) return FAILED(hr) ? hr : E_NOINTERFACE;
    m_aeComponent = aeComponent;

    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    hr = aeComponent->QueryEventCategories(OPC_ALL_EVENTS, &count, &ids, &descriptions);
    if (FAILED(hr)) return hr;
    {
        std::scoped_lock lock(m_filterLock);
        m_returnedAttributes.clear();
        // The bare index expression inserts a default entry, so each category is known from the
        // start with no attributes selected.
        for (DWORD i = 0; i < count; ++i) m_returnedAttributes[ids[i]];
    }
    // Each description is an allocation of its own and has to be freed before the array that holds
    // the pointers.
    for (DWORD i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
    CoTaskMemFree(descriptions);
    CoTaskMemFree(ids);
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::SetServer(IAEServerInternal* server)
{
    std::scoped_lock lock(m_lock);
    m_server = server;
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::SetMaxSize(DWORD maxSize)
{
    if (maxSize == 0 || maxSize > kLargestMaxSize) maxSize = kLargestMaxSize;
    // SetState calls this with m_lock already held, so that lock must let its owner take it again.
    std::scoped_lock lock(m_lock);
    m_maxSize = maxSize;
    std::scoped_lock taskLock(m_taskLock);
    std::scoped_lock bufferLock(m_bufferLock);
    if (maxSize == m_capacity) return S_OK;
    // Events that would not fit the smaller size are handed over instead of dropped: with 600
    // buffered and a new size of 500, all 600 go to m_pending.
    if (m_buffer.size() > maxSize) HandBufferToDeliveryLocked();
    try {
        m_buffer.reserve(maxSize);
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    // Changed only after the reserve succeeded, because OnNewEvents takes this number as room that
    // really exists.
    m_capacity = maxSize;
    return S_OK;
}

STDMETHODIMP COPCEventSubscription::GetServer(IAEServerInternal** server)
{
    if (server == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    // The copy carries its own reference, so the caller can use the server after the lock is gone,
    // even if Teardown detaches it meanwhile.
    return m_server.CopyTo(server);
}

// ---- Delivery -----------------------------------------------------------------------------------

DWORD COPCEventSubscription::BufferTask(void* context)
{
    static_cast<COPCEventSubscription*>(context)->Flush();
    return 0;
}

HRESULT COPCEventSubscription::Flush()
{
    // One run, one OnEvent per sink: the oldest batch that went out full,
    // else what is buffered now unless this run was brought forward for such
    // a batch (the buffer then waits for its period). Events that come in
    // while the sinks are called wait for the next run, so the buffer time
    // keeps bounding the rate of callbacks.
    std::scoped_lock delivery(m_deliveryLock);
    Batch batch;
    {
        std::scoped_lock lock(m_bufferLock);
        // Reading the flag also resets it, so it affects one run. If 100 events fill the buffer
        // 300 ms into a period of 1000 ms, the early run sends those 100 and later events wait for
        // a regular run.
        const bool broughtForward = std::exchange(m_broughtForward, false);
        if (!m_pending.empty()) {
            batch = std::move(m_pending.front());
            m_pending.pop_front();
        } else if (!broughtForward && !m_buffer.empty()) {
            // The empty batch takes the events and the buffer is given fresh storage at once. The
            // lock ends before the sinks are called, so a slow client does not hold up
            // OnNewEvents.
            batch.swap(m_buffer);
            RenewBufferLocked();
        } else {
            return S_OK;
        }
    }
    const HRESULT hr = DeliverToAll(batch);
    FreeBatch(batch);
    std::scoped_lock lock(m_bufferLock);
    // The batch is empty by now but still has its storage. The larger of the two is kept, which
    // saves an allocation when the buffer is next renewed.
    if (batch.capacity() > m_spare.capacity()) m_spare.swap(batch);
    return hr;
}

void COPCEventSubscription::RenewBufferLocked()
{
    // The caller holds m_bufferLock. A vector that was moved from has unspecified contents, so it
    // is cleared first. Afterwards there is room for m_capacity events: a spare of 100 serves a
    // capacity of 100, while for 500 new storage is reserved.
    m_buffer.clear();
    if (m_spare.capacity() >= m_capacity)
        m_buffer.swap(m_spare);
    else
        m_buffer.reserve(m_capacity);
}

HRESULT COPCEventSubscription::DeliverToAll(Batch& events)
{
    CComPtr<IEnumConnections> connections;
    HRESULT hr = GetConnectionPoint()->EnumConnections(&connections);
    if (FAILED(hr)) return hr;
    OPCHANDLE clientHandle = 0;
    // Read once per batch, so that each sink sees the same handle even if SetState changes it
    // meanwhile.
    GetClientHandle(&clientHandle);
    HRESULT result = S_OK;
    for (CONNECTDATA data{}; connections->Next(1, &data, nullptr) == S_OK;) {
        // The query takes a reference of its own, so the enumerated one can be released right
        // away. A connection without the sink interface is passed over.
        CComQIPtr<IOPCEventSink> sink(data.pUnk);
        data.pUnk->Release();
        if (!sink) continue;
        if (m_component) {
            m_component->IncrementCounter(kCounterOnEvent);
            m_component->Trace(u"Calling IOPCEventSink::OnEvent", kTraceLevelCall);
        }
        // One failing sink does not keep the batch from the others; it only turns the result into
        // S_FALSE. The events stay with the caller, which frees them after the last sink has
        // returned.
        if (FAILED(sink->OnEvent(clientHandle, FALSE, FALSE, DWORD(events.size()), events.data()))) result = S_FALSE;
    }
    ReportDeliveryTime();
    return result;
}

// The teardown lets go of the sinks still advised: nobody can unadvise them
// any more.
void COPCEventSubscription::ReleaseSinks()
{
    IConnectionPoint* point = GetConnectionPoint();
    CComPtr<IEnumConnections> connections;
    if (FAILED(point->EnumConnections(&connections))) return;
    // The cookies are collected first, so that the connections are not changed while they are
    // being enumerated.
    std::vector<DWORD> cookies;
    for (CONNECTDATA data{}; connections->Next(1, &data, nullptr) == S_OK;) {
        cookies.push_back(data.dwCookie);
        data.pUnk->Release();
    }
    // The enumerator holds references to the sinks as well, so it goes before Unadvise drops those
    // of the connection point.
    connections.Release();
    for (DWORD cookie : cookies) point->Unadvise(cookie);
}

void COPCEventSubscription::ReportDeliveryTime()
{
    CComPtr<IAEServerInternal> server;
    // A counted copy keeps the server alive during the call. There is none before SetServer or
    // once Teardown has let go of it.
    GetServer(&server);
    if (!server) return;
    FILETIME now{};
    OsFileTimeNow(&now);
    server->SetLastUpdateTime(&now);
}

// ---- Refresh ------------------------------------------------------------------------------------

DWORD COPCEventSubscription::RefreshTask(void* context)
{
    auto* subscription = static_cast<COPCEventSubscription*>(context);
    subscription->RunRefresh();
    // Cleared after the last callback has returned; until then a further Refresh gets OPC_E_BUSY.
    subscription->m_refreshRunning = false;
    return 0;
}

HRESULT COPCEventSubscription::RunRefresh()
{
    IAEComponent* aeComponent = m_aeComponent;
    if (aeComponent == nullptr) return E_FAIL;
    DWORD connection = 0;
    DWORD chunkSize = 0;
    {
        std::scoped_lock lock(m_taskLock);
        connection = m_refreshConnection;
    }
    {
        std::scoped_lock lock(m_bufferLock);
        // At least 1, because the chunk is compared with this size after an event was added, and a
        // size of 0 would not match.
        chunkSize = std::max<DWORD>(m_capacity, 1);
    }
    // The conditions are collected first: no lock of the manager is held
    // while the client is called.
    std::vector<CComPtr<IAECondition>> conditions;
    AEConditionCursor* cursor = nullptr;
    HRESULT hr = aeComponent->OpenConditionEnumeration(&cursor);
    if (FAILED(hr)) return hr;
    for (; aeComponent->IsEnumerationDone(cursor) == S_FALSE; aeComponent->NextCondition(cursor)) {
        CComPtr<IAECondition> condition;
        if (SUCCEEDED(aeComponent->GetEnumeratedCondition(cursor, &condition))) conditions.push_back(condition);
    }
    aeComponent->CloseConditionEnumeration(cursor);

    Batch chunk;
    hr = S_OK;
    for (IAECondition* condition : conditions) {
        // These defaults describe a condition with nothing to report, so one whose state cannot be
        // read is skipped.
        BOOL active = FALSE, acked = TRUE;
        condition->GetActive(&active);
        condition->GetAcked(&acked);
        // Left out are conditions that are both inactive and acknowledged. An inactive one still
        // waiting for its acknowledgement is sent.
        if (!active && acked) continue;
        CComPtr<IAEEventRecord> record;
        hr = condition->BuildEvent(&record);
        ONEVENTSTRUCT event{};
        if (SUCCEEDED(hr)) hr = FilterEvents(record, &event);
        // A failure ends the collection, but the events gathered so far still go out below as the
        // last chunk.
        if (FAILED(hr)) break;
        if (hr == S_FALSE) {
            FreeEventStruct(event);
            hr = S_OK;
            continue;
        }
        chunk.push_back(event);
        // With a size of 100, 250 events go out as 100, 100 and a last call with 50. Exactly 200
        // give two full chunks and an empty last call.
        if (chunk.size() == chunkSize) {
            DeliverToRefreshConnection(connection, chunk, false);
            FreeBatch(chunk);
        }
    }
    // Sent even when the chunk is empty, because this call carries the flag that tells the client
    // that the refresh has ended.
    DeliverToRefreshConnection(connection, chunk, true);
    FreeBatch(chunk);
    return hr;
}

bool COPCEventSubscription::HasConnection(DWORD connection)
{
    CComPtr<IEnumConnections> connections;
    if (FAILED(GetConnectionPoint()->EnumConnections(&connections))) return false;
    bool found = false;
    for (CONNECTDATA data{}; connections->Next(1, &data, nullptr) == S_OK;) {
        // The loop goes on after a match, since each enumerated connection brings a reference that
        // must be released.
        found = found || data.dwCookie == connection;
        data.pUnk->Release();
    }
    return found;
}

HRESULT COPCEventSubscription::DeliverToRefreshConnection(DWORD connection, Batch& events, bool last)
{
    CComPtr<IEnumConnections> connections;
    HRESULT hr = GetConnectionPoint()->EnumConnections(&connections);
    if (FAILED(hr)) return hr;
    CComPtr<IOPCEventSink> sink;
    for (CONNECTDATA data{}; connections->Next(1, &data, nullptr) == S_OK;) {
        // The connection is looked up again for each chunk, so a client that unadvised during the
        // refresh is not called any more. The queried reference keeps the sink alive for the call
        // below.
        if (data.dwCookie == connection) data.pUnk->QueryInterface(IID_IOPCEventSink, reinterpret_cast<void**>(&sink));
        data.pUnk->Release();
    }
    if (!sink) return CONNECT_E_NOCONNECTION;
    OPCHANDLE clientHandle = 0;
    GetClientHandle(&clientHandle);
    if (m_component) {
        m_component->IncrementCounter(kCounterOnEvent);
        m_component->Trace(u"Calling IOPCEventSink::OnEvent", kTraceLevelCall);
    }
    // The first TRUE marks the events as part of a refresh; DeliverToAll passes FALSE there.
    hr = sink->OnEvent(clientHandle, TRUE, last ? TRUE : FALSE, DWORD(events.size()), events.data());
    ReportDeliveryTime();
    return FAILED(hr) ? S_FALSE : S_OK;
}

// ---- IOPCEventSubscriptionMgt: state and refresh -----------------------------------------------

STDMETHODIMP COPCEventSubscription::Refresh(DWORD dwConnection)
{
    return CountedMethod(m_component.p, 33, u"IOPCEventSubscriptionMgt::Refresh", [&]() -> HRESULT {
        if (!HasConnection(dwConnection)) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        std::scoped_lock taskLock(m_taskLock);
        if (m_refreshRunning) return OPC_E_BUSY;
        auto scheduler = g_AEComponentScheduler.Get();
        // Set before the task is added, because it may run and finish at once. Set afterwards, the
        // flag would overwrite the reset done by RefreshTask and later refreshes would stay busy.
        m_refreshRunning = true;
        m_refreshConnection = dwConnection;
        // The task holds the subscription while it runs.
        if (!scheduler || scheduler->AddTask(&RefreshTask, this, nullptr, 0, &m_refreshTaskId, GetUnknown()) == 0) {
            m_refreshRunning = false;
            return E_FAIL;
        }
        return S_OK;
    });
}

STDMETHODIMP COPCEventSubscription::CancelRefresh(DWORD)
{
    return CountedMethod(m_component.p, 34, u"IOPCEventSubscriptionMgt::CancelRefresh", [&]() -> HRESULT {
        std::scoped_lock taskLock(m_taskLock);
        // The connection argument is not looked at: one refresh runs at a time, so there is just
        // one to cancel.
        if (!m_refreshRunning) return E_FAIL;
        auto scheduler = g_AEComponentScheduler.Get();
        if (!scheduler || scheduler->RemoveTask(m_refreshTaskId, false) == kTaskNotFound) return E_FAIL;
        m_refreshRunning = false;
        return S_OK;
    });
}

STDMETHODIMP COPCEventSubscription::GetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                                             OPCHANDLE* phClientSubscription)
{
    return CountedMethod(m_component.p, 35, u"IOPCEventSubscriptionMgt::GetState", [&]() -> HRESULT {
        if (pbActive == nullptr || pdwBufferTime == nullptr || pdwMaxSize == nullptr || phClientSubscription == nullptr)
            return E_INVALIDARG;
        // Held for the whole call, so the handle and the maximum size belong together. The two
        // getters take m_taskLock inside it, which fits the lock order.
        std::scoped_lock lock(m_lock);
        GetActive(pbActive);
        GetBufferTime(pdwBufferTime);
        *pdwMaxSize = m_maxSize;
        *phClientSubscription = m_clientHandle;
        return S_OK;
    });
}

STDMETHODIMP COPCEventSubscription::SetState(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize,
                                             OPCHANDLE hClientSubscription, DWORD* pdwRevisedBufferTime,
                                             DWORD* pdwRevisedMaxSize)
{
    return CountedMethod(m_component.p, 36, u"IOPCEventSubscriptionMgt::SetState", [&]() -> HRESULT {
        if (pdwRevisedBufferTime == nullptr || pdwRevisedMaxSize == nullptr) return E_INVALIDARG;
        std::scoped_lock lock(m_lock);
        // The handle is always replaced, while a null pointer for the other values leaves them
        // unchanged. The steps are not undone: if the size fails, the handle, active state and
        // buffer time keep their new values.
        m_clientHandle = hClientSubscription;
        HRESULT hr = S_OK;
        if (pbActive) hr = SetActive(*pbActive);
        if (SUCCEEDED(hr) && pdwBufferTime) hr = SetBufferTime(*pdwBufferTime);
        if (SUCCEEDED(hr) && pdwMaxSize) hr = SetMaxSize(*pdwMaxSize);
        if (FAILED(hr)) return hr;
        GetBufferTime(pdwRevisedBufferTime);
        *pdwRevisedMaxSize = m_maxSize;
        // A revised size is reported ahead of a revised buffer time. A value that was not passed
        // in cannot count as revised.
        if (pdwMaxSize && *pdwRevisedMaxSize != *pdwMaxSize) return OPC_S_INVALIDMAXSIZE;
        if (pdwBufferTime && *pdwRevisedBufferTime != *pdwBufferTime) return OPC_S_INVALIDBUFFERTIME;
        return S_OK;
    });
}

// ---- Teardown -----------------------------------------------------------------------------------

void COPCEventSubscription::Teardown()
{
    {
        std::scoped_lock lock(m_taskLock);
        // Cleared under the lock before the tasks stop, so OnNewEvents takes no more events
        // although the manager still knows the subscription.
        m_active = false;
        // This thread is no pool worker: runs in progress are waited for.
        StopBufferTaskLocked(true);
        CancelRefreshTaskLocked(true);
    }
    if (m_aeComponent) m_aeComponent->UnregisterSubscription(this);
    {
        // The tasks have stopped and new events are refused, so what is freed here is not
        // replaced.
        std::scoped_lock lock(m_bufferLock);
        FreeBatch(m_buffer);
        for (Batch& batch : m_pending) FreeBatch(batch);
        m_pending.clear();
    }
    CComPtr<IAEServerInternal> server;
    {
        std::scoped_lock lock(m_lock);
        // Detached under the lock but released outside it: this may be the server's last
        // reference, and its FinalRelease calls into the manager.
        server.Attach(m_server.Detach());
    }
    server.Release();
    m_component.Release();
    ReleaseSinks();
}
