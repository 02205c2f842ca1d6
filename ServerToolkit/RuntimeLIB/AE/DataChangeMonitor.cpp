/*
 * Supervises items of a data access server and feeds their value changes to alarm evaluators.
 * CreateGroup opens a group on the configured server, AddSource queues evaluators, and
 * AddQueuedItems turns the queue into items of that group, so server, definition and component
 * have to be set beforehand. Changes come from the group's data callback or straight from observed
 * items, collect under m_changesLock, and are passed on by an evaluation run, normally on the
 * scheduler. m_lock guards configuration, items and queue and is taken before m_changesLock where
 * both are held. Evaluators and observed items refer back to the monitor, and RemoveGroup breaks
 * these cycles.
 */
#include "ServerToolkit/RuntimeLIB/AE/DataChangeMonitor.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "ServerToolkit/RuntimeLIB/AE/DigitalAlarmEvaluator.h"
#include "ServerToolkit/RuntimeLIB/AE/LimitAlarmEvaluator.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/AlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"
#include "platform/win/WinString.h"

namespace {

constexpr WORD kTraceLevelAlarmSetup = 800;

} // namespace

DataChangeMonitor::~DataChangeMonitor()
{
    // RemoveGroup returns early when the server refuses the removal, so the evaluation is stopped
    // separately: its task holds a plain pointer to this object. A second stop finds no task and
    // does nothing.
    if (m_groupCreated) RemoveGroup();
    StopEvaluation();
}

DWORD DataChangeMonitor::UpdateRateMs(double seconds)
{
    const double ms = seconds * 1000.0;
    // Written as a negated comparison so that NaN, for which each ordered comparison is false,
    // also ends up as 0.
    if (!(ms > 0.0)) return 0;
    if (ms >= double(std::numeric_limits<DWORD>::max())) return std::numeric_limits<DWORD>::max();
    return DWORD(ms);
}

// ---- Configuration ------------------------------------------------------------------

STDMETHODIMP DataChangeMonitor::GetAEComponent(IAEComponent** component)
{
    if (component == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *component = m_component;
    // The reference is added under the lock, so a concurrent SetAEComponent cannot come between
    // reading the pointer and counting it. Without a component the caller gets null and E_FAIL.
    if (m_component) m_component->AddRef();
    return m_component ? S_OK : E_FAIL;
}

STDMETHODIMP DataChangeMonitor::GetAlarmDefinition(IOPCTKAlarmDefinition** definition)
{
    if (definition == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *definition = nullptr;
    // CopyTo adds a reference for the caller, so the definition stays valid after the lock is
    // released and after a later SetAlarmDefinition.
    return m_definition ? m_definition.CopyTo(definition) : E_FAIL;
}

STDMETHODIMP DataChangeMonitor::HoldQueue()
{
    // AddSource merely queues, and nothing reaches the group before AddQueuedItems, so there is
    // nothing to do here.
    return S_OK;
}

STDMETHODIMP DataChangeMonitor::SetAEComponent(IAEComponent* component)
{
    std::scoped_lock lock(m_lock);
    m_component = component;
    return S_OK;
}

STDMETHODIMP DataChangeMonitor::SetAlarmDefinition(IOPCTKAlarmDefinition* definition)
{
    std::scoped_lock lock(m_lock);
    m_definition = definition;
    return S_OK;
}

STDMETHODIMP DataChangeMonitor::SetDeadband(double percent)
{
    // The deadband is handed over when the group is created; setting it later does not alter a
    // group that exists.
    std::scoped_lock lock(m_lock);
    m_deadband = percent;
    return S_OK;
}

STDMETHODIMP DataChangeMonitor::SetLCID(DWORD lcid)
{
    std::scoped_lock lock(m_lock);
    m_lcid = lcid;
    return S_OK;
}

STDMETHODIMP DataChangeMonitor::SetServer(IOPCServer* server)
{
    // RemoveGroup hands the group's handle to whatever server is set at that time, so the server
    // must not be exchanged while a group exists.
    std::scoped_lock lock(m_lock);
    m_server = server;
    return S_OK;
}

STDMETHODIMP DataChangeMonitor::SetUpdateRate(double seconds)
{
    // Kept in seconds and converted by UpdateRateMs when the group is created.
    std::scoped_lock lock(m_lock);
    m_updateRate = seconds;
    return S_OK;
}

// ---- Group --------------------------------------------------------------------------

STDMETHODIMP DataChangeMonitor::CreateGroup()
{
    std::scoped_lock lock(m_lock);
    return CreateGroupLocked();
}

// The caller holds m_lock. The group and its advise are built in locals and stored only when both
// succeeded, so a failure leaves the monitor as if no group had been tried.
HRESULT DataChangeMonitor::CreateGroupLocked()
{
    if (!m_server || !m_definition) return E_FAIL;
    if (m_groupCreated) return E_UNEXPECTED;
    LONG id = 0;
    HRESULT hr = m_definition->GetId(&id);
    if (FAILED(hr)) return hr;
    FLOAT deadband = FLOAT(m_deadband);
    OPCHANDLE groupHandle = 0;
    DWORD revisedRate = 0;
    CComPtr<IOPCItemMgt> group;
    // The empty name leaves the naming to the server, and the definition's id serves as the client
    // handle of the group.
    hr = m_server->AddGroup(u"", TRUE, UpdateRateMs(m_updateRate), OPCHANDLE(id), nullptr, &deadband, m_lcid,
                            &groupHandle, &revisedRate, IID_IOPCItemMgt, reinterpret_cast<IUnknown**>(&group));
    if (FAILED(hr)) return hr;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    CComQIPtr<IConnectionPointContainer> container(group);
    hr = container ? container->FindConnectionPoint(IID_IOPCDataCallback, &point) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IOPCDataCallback*>(this), &cookie);
    if (FAILED(hr)) {
        // The server already has the group at this point; without this removal it would live on
        // with nobody holding its handle.
        m_server->RemoveGroup(groupHandle, FALSE);
        return hr;
    }
    m_group = group;
    m_groupHandle = groupHandle;
    m_point = point;
    m_cookie = cookie;
    m_groupCreated = true;
    return S_OK;
}

// Works in stages: copy the handle under the lock, remove the group on the server, move the
// members into locals under the lock, then cut the connections without it. Queued sources are let
// go even when there was no group, in which case the result is S_FALSE.
STDMETHODIMP DataChangeMonitor::RemoveGroup()
{
    CComPtr<IOPCServer> server;
    OPCHANDLE groupHandle = 0;
    bool groupCreated = false;
    {
        std::scoped_lock lock(m_lock);
        groupCreated = m_groupCreated;
        server = m_server;
        groupHandle = m_groupHandle;
    }
    if (groupCreated) {
        // A server that was disconnected (the runtime's stop) dropped the
        // group already; this side lets go all the same, or the group's
        // advise and this monitor would keep each other.
        HRESULT hr = server->RemoveGroup(groupHandle, FALSE);
        // Another failure leaves group, items and queue as they were, so the call can be repeated.
        if (FAILED(hr) && hr != OPC_E_INVALIDHANDLE) return hr;
    }
    // These locals outlive the locked block, so the references they take over are released after
    // m_lock is free again.
    CComPtr<IConnectionPoint> point;
    CComPtr<IOPCItemMgt> group;
    std::map<OPCHANDLE, CSource> items;
    std::vector<CComPtr<IAlarmEvaluator>> queued;
    DWORD cookie = 0;
    {
        std::scoped_lock lock(m_lock);
        if (groupCreated) {
            point = std::move(m_point);
            group = std::move(m_group);
            items.swap(m_items);
            cookie = m_cookie;
            m_groupCreated = false;
        }
        // Sources never added to a group go too: each holds this monitor,
        // which would otherwise never be released.
        queued.swap(m_queue);
    }
    if (point) point->Unadvise(cookie);
    // Each observed item holds this monitor: let go of it first.
    for (auto& [handle, source] : items)
        if (source.observed) source.observed->SetChangeObserver(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Must run without m_lock, because it waits for a running evaluation that takes that lock
    // itself. It comes after the callback and the observers were cut off, so that they do not
    // queue further changes, and before the evaluators lose their monitor.
    StopEvaluation();
    for (auto& [handle, source] : items) source.evaluator->SetMonitor(nullptr);
    for (auto& evaluator : queued) evaluator->SetMonitor(nullptr);
    return groupCreated ? S_OK : S_FALSE;
}

// Discards pending changes and waits for the task. The waiting happens outside m_changesLock,
// which the run needs in order to finish, and callers must not hold m_lock for the same reason.
void DataChangeMonitor::StopEvaluation()
{
    DWORD task = 0;
    {
        std::scoped_lock lock(m_changesLock);
        m_changes.clear();
        m_observedHandles.clear();
        // Taking the id out and leaving 0 means that a second call does not try to remove the same
        // task again.
        task = std::exchange(m_evaluateTaskId, 0);
        m_evaluating = false;
    }
    // A queued run is removed, a running one waited for: neither outlives
    // this monitor.
    if (task != 0)
        if (const std::shared_ptr<Scheduler> scheduler = g_AEComponentScheduler.Get())
            scheduler->RemoveTask(task, true);
}

// ---- Sources ------------------------------------------------------------------------

HRESULT DataChangeMonitor::CreateEvaluator(CComPtr<IAlarmEvaluator>&)
{
    // There is no evaluator kind at this level, so AddSource fails unless a derived class
    // overrides this.
    return E_FAIL;
}

// The condition is looked up first, so an unknown one fails before the evaluator refers to this
// monitor. Failures after SetMonitor leave that reference behind, and AddSource undoes it. The
// area is not used here; the alarm monitor's override passes it on.
HRESULT DataChangeMonitor::InitEvaluatorLocked(IAlarmEvaluator* evaluator, IOPCTKItemConfiguration* configuration,
                                               LPCWSTR itemId, LPCWSTR sourceName, LPCWSTR, LPCWSTR conditionName)
{
    if (m_component == nullptr) return E_FAIL;
    CComPtr<IAECondition> condition;
    HRESULT hr = m_component->FindCondition(sourceName, conditionName, &condition);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = evaluator->SetMonitor(this))) return hr;
    if (FAILED(hr = evaluator->SetSourceName(sourceName))) return hr;
    if (FAILED(hr = evaluator->SetItemConfiguration(configuration))) return hr;
    if (FAILED(hr = evaluator->SetItemID(itemId))) return hr;
    return evaluator->SetCondition(condition);
}

// Prepares an evaluator and leaves it in the queue; the server hears of the item only in
// AddQueuedItems. The output pointer is optional and is null after a failure.
STDMETHODIMP DataChangeMonitor::AddSource(IOPCTKItemConfiguration* configuration, LPCWSTR itemId, LPCWSTR sourceName,
                                          LPCWSTR area, LPCWSTR conditionName, IAlarmEvaluator** evaluator)
{
    if (evaluator) *evaluator = nullptr;
    std::scoped_lock lock(m_lock);
    CComPtr<IAlarmEvaluator> made;
    HRESULT hr = CreateEvaluator(made);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    hr = InitEvaluatorLocked(made, configuration, itemId, sourceName, area, conditionName);
    if (FAILED(hr)) {
        made->SetMonitor(nullptr); // it holds this monitor
        return hr;
    }
    m_queue.push_back(made);
    // The queue holds its own reference, so the one held by the local can pass to the caller
    // without another AddRef.
    if (evaluator) *evaluator = made.Detach();
    return S_OK;
}

// Zero is skipped and so are handles in use, which matters once the counter wraps: after
// 0xFFFFFFFF comes 0, then 1, and 2 if 1 is still taken. The caller has to file each handle in
// m_items before asking for the next.
OPCHANDLE DataChangeMonitor::NextClientHandleLocked()
{
    do {
        ++m_lastClientHandle;
    } while (m_lastClientHandle == 0 || m_items.contains(m_lastClientHandle));
    return m_lastClientHandle;
}

// Adds the queued sources to the group in one call, with m_lock held throughout. A refused item
// drops out alone, while a failure of the whole AddItems call keeps the queue for another attempt.
STDMETHODIMP DataChangeMonitor::AddQueuedItems()
{
    std::scoped_lock lock(m_lock);
    if (m_queue.empty()) return S_OK;
    if (!m_groupCreated) return E_FAIL;
    // Sized in advance because the definitions point into these strings; a growing vector would
    // move the strings and leave the pointers dangling.
    std::vector<std::u16string> itemIds(m_queue.size());
    std::vector<OPCITEMDEF> definitions(m_queue.size());
    std::vector<OPCHANDLE> clientHandles;
    for (size_t i = 0; i < m_queue.size(); ++i) {
        LPWSTR itemId = nullptr;
        HRESULT hr = m_queue[i]->GetItemID(&itemId);
        if (FAILED(hr)) return hr;
        itemIds[i] = StringFromCoTaskMem(itemId);
        InitItemDef(definitions[i]);
        definitions[i].szAccessPath = const_cast<LPWSTR>(u"");
        definitions[i].szItemID = itemIds[i].data();
        definitions[i].bActive = TRUE;
        // VT_EMPTY asks the server for the item's own data type.
        definitions[i].vtRequestedDataType = VT_EMPTY;
        // Handles not yet filed: leave room for the whole batch.
        clientHandles.push_back(NextClientHandleLocked());
        // The entry has no evaluator yet. It reserves the handle for the next turn of the loop,
        // and Evaluate skips changes that find such an entry.
        m_items.emplace(clientHandles.back(), CSource{});
        definitions[i].hClient = clientHandles.back();
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = m_group->AddItems(DWORD(definitions.size()), definitions.data(), &results, &errors);
    if (FAILED(hr)) {
        for (OPCHANDLE handle : clientHandles) m_items.erase(handle);
        return hr;
    }
    std::vector<std::pair<OPCHANDLE, OPCHANDLE>> added; // client and server handles
    for (size_t i = 0; i < m_queue.size(); ++i) {
        if (FAILED(errors[i])) {
            // The item never reports data; the others are supervised all the same.
            m_items.erase(clientHandles[i]);
            TraceLocked(u"Alarm source \"" + itemIds[i] + u"\" refused by its monitor's group.", errors[i]);
            continue;
        }
        // WriteValue later asks the evaluator for this handle to address the item on the server.
        m_queue[i]->SetServerHandle(results[i].hServer);
        m_items[clientHandles[i]].evaluator = m_queue[i];
        added.emplace_back(clientHandles[i], results[i].hServer);
    }
    FreeItemResultArray(DWORD(definitions.size()), results);
    CoTaskMemFree(errors);
    // Done after the evaluators are filed, since Evaluate would throw away an initial value whose
    // entry has none.
    ObserveItemsLocked(added);
    // Refused sources leave the queue too; they keep no reference to this monitor.
    for (size_t i = 0; i < m_queue.size(); ++i)
        if (!m_items.contains(clientHandles[i])) m_queue[i]->SetMonitor(nullptr);
    m_queue.clear();
    // This is the group's own result, so S_FALSE for a partly refused batch reaches the caller.
    return hr;
}

// The caller holds m_lock, which guards m_server. A server without the internal interface gives no
// component to trace to, and the message is dropped silently.
void DataChangeMonitor::TraceLocked(const std::u16string& text, HRESULT hr)
{
    CComQIPtr<IDAServerInternal> server(m_server);
    CComPtr<IOPCComponentInternal> component;
    if (server && SUCCEEDED(server->GetComponent(&component)) && component)
        component->TraceHResult(text.c_str(), kTraceLevelAlarmSetup, hr);
}

// Two results are reported: the return value tells whether the call worked, itemError whether the
// item took the value.
STDMETHODIMP DataChangeMonitor::WriteValue(IAlarmEvaluator* evaluator, VARIANT* value, HRESULT* itemError)
{
    if (evaluator == nullptr || value == nullptr || itemError == nullptr) return E_INVALIDARG;
    *itemError = S_OK;
    // The group is copied under the lock and written to without it, so a slow write does not hold
    // up evaluation, and the copy keeps the group alive if RemoveGroup runs meanwhile.
    CComPtr<IOPCItemMgt> group;
    {
        std::scoped_lock lock(m_lock);
        group = m_group;
    }
    if (!group) return E_FAIL;
    OPCHANDLE handle = 0;
    HRESULT hr = evaluator->GetServerHandle(&handle);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCSyncIO> io(group);
    if (!io) return E_NOINTERFACE;
    HRESULT* errors = nullptr;
    hr = io->Write(1, &handle, value, &errors);
    // Write can succeed as a call with S_FALSE while the item was refused; that code is in
    // errors[0], in an array the caller has to free.
    if (SUCCEEDED(hr) && errors) {
        *itemError = errors[0];
        CoTaskMemFree(errors);
    }
    return hr;
}

void DataChangeMonitor::ObserveItemsLocked(const std::vector<std::pair<OPCHANDLE, OPCHANDLE>>& handles)
{
    CComQIPtr<IOPCTKGroup> group(m_group);
    if (!group) return; // a group of another server: its data callback feeds the evaluators
    std::vector<CChange> initial;
    for (const auto& [clientHandle, serverHandle] : handles) {
        CComPtr<IOPCTKItem> item;
        if (FAILED(group->GetItemByHandle(serverHandle, &item))) continue;
        {
            std::scoped_lock lock(m_changesLock);
            // Listed before the observer is set, because changes may be told from that moment on.
            // Otherwise OnDataChange could queue the same change a second time.
            m_observedHandles.insert(clientHandle);
        }
        CChange change{clientHandle, {}, 0, {}, S_OK, 0};
        const HRESULT hr = item->SetChangeObserver(this, &change.value, &change.quality, &change.time, &change.error,
                                                   &change.changeCount);
        if (FAILED(hr)) {
            std::scoped_lock lock(m_changesLock);
            // The item cannot be observed, so its handle is taken off the list again and the data
            // callback goes on feeding its evaluator.
            m_observedHandles.erase(clientHandle);
            continue;
        }
        m_items[clientHandle].observed = std::move(item);
        // The value filled in by the item is queued only on S_OK; with another success code the
        // evaluator waits for the next change.
        if (hr == S_OK) initial.push_back(std::move(change));
    }
    Queue(initial);
}

STDMETHODIMP DataChangeMonitor::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                                             OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                                             FILETIME* pftTimeStamps, HRESULT* pErrors)
{
    if (dwCount != 0 && (phClientItems == nullptr || pvValues == nullptr || pwQualities == nullptr ||
                         pftTimeStamps == nullptr || pErrors == nullptr))
        return E_INVALIDARG;
    std::vector<CChange> changes;
    {
        // The observed items told of these changes already, and of every
        // one the tick merged.
        std::scoped_lock lock(m_changesLock);
        // Changes from the callback carry a count of 0, which tells Evaluate to pass them on
        // without the order check.
        for (DWORD i = 0; i < dwCount; ++i)
            if (!m_observedHandles.contains(phClientItems[i]))
                changes.push_back(
                    {phClientItems[i], CComVariant(pvValues[i]), pwQualities[i], pftTimeStamps[i], pErrors[i], 0});
    }
    Queue(changes);
    return S_OK;
}

// Takes one change directly from an observed item. The value is copied before the lock is taken,
// and when the queue is full the change is counted as dropped; Evaluate traces the count.
void DataChangeMonitor::OnItemChange(OPCHANDLE clientHandle, DWORD changeCount, const VARIANT* value, WORD quality,
                                     const FILETIME* timeStamp, HRESULT error)
{
    if (value == nullptr || timeStamp == nullptr) return;
    CChange change{clientHandle, CComVariant(*value), quality, *timeStamp, error, changeCount};
    bool start = false;
    {
        std::scoped_lock lock(m_changesLock);
        if (m_changes.size() >= kMaxQueuedChanges) {
            ++m_droppedChanges;
            return;
        }
        m_changes.push_back(std::move(change));
        // Only the change that finds m_evaluating false starts a run; later ones are picked up by
        // the run under way.
        start = !std::exchange(m_evaluating, true);
    }
    if (start) StartEvaluation();
}

// A batch is queued whole or not at all: three changes with room for two are all dropped, and the
// count rises by three.
void DataChangeMonitor::Queue(std::vector<CChange>& changes)
{
    if (changes.empty()) return;
    bool start = false;
    {
        std::scoped_lock lock(m_changesLock);
        if (m_changes.size() + changes.size() > kMaxQueuedChanges) {
            m_droppedChanges += changes.size();
            return;
        }
        m_changes.insert(m_changes.end(), std::make_move_iterator(changes.begin()),
                         std::make_move_iterator(changes.end()));
        start = !std::exchange(m_evaluating, true);
    }
    if (start) StartEvaluation();
}

void DataChangeMonitor::StartEvaluation()
{
    // Halting the monitor removes the task or waits for its run. The task is
    // added under the queue's lock, which its run takes first: its id is kept
    // before the run can end, and a halt in between finds it.
    const std::shared_ptr<Scheduler> scheduler = g_AEComponentScheduler.Get();
    {
        std::scoped_lock lock(m_changesLock);
        if (!m_evaluating) return; // halted meanwhile
        DWORD task = 0;
        if (scheduler &&
            scheduler->AddTaskEx(&EvaluateTask, this, nullptr, 0, kTaskModeFixedRate, &task, nullptr) != 0) {
            m_evaluateTaskId = task;
            return;
        }
    }
    // Reached without a scheduler or when it took no task: the changes are then evaluated on the
    // calling thread. m_changesLock is already released here, as EvaluateQueued takes it itself.
    EvaluateQueued();
}

DWORD DataChangeMonitor::EvaluateTask(void* context)
{
    static_cast<DataChangeMonitor*>(context)->EvaluateQueued();
    return 0;
}

// Works until the queue is empty. The flag is cleared under the same lock as the test for
// emptiness, so a new change is either seen by this loop or starts a run of its own, and none is
// left lying.
void DataChangeMonitor::EvaluateQueued()
{
    for (;;) {
        std::vector<CChange> changes;
        {
            std::scoped_lock lock(m_changesLock);
            if (m_changes.empty()) {
                m_evaluating = false;
                m_evaluateTaskId = 0;
                return;
            }
            // The whole batch is taken at once, so new changes can be queued while the evaluators
            // work.
            changes.swap(m_changes);
        }
        Evaluate(changes);
    }
}

void DataChangeMonitor::Evaluate(std::vector<CChange>& changes)
{
    std::scoped_lock lock(m_lock);
    ULONGLONG dropped = 0;
    {
        std::scoped_lock changesLock(m_changesLock);
        dropped = m_droppedChanges;
    }
    // Traced only when the total has risen since the last message: 5 dropped changes give one line
    // however many batches follow, and a rise to 8 gives another.
    if (dropped != m_tracedDrops) {
        m_tracedDrops = dropped;
        TraceLocked(u"Alarm evaluation is behind: value changes dropped (" + win::Utf8ToUtf16(std::to_string(dropped)) +
                        u" so far).",
                    E_OUTOFMEMORY);
    }
    for (CChange& change : changes) {
        auto it = m_items.find(change.handle);
        // The item may have been removed between queueing and this run, or may be no more than a
        // reserved handle.
        if (it == m_items.end() || !it->second.evaluator) continue;
        CSource& source = it->second;
        // The signed difference keeps the order right when the counter wraps: after 0xFFFFFFFF a
        // count of 2 differs by +3 and is newer, while 9 after 10 gives -1 and is skipped. An
        // equal count gives 0 and is skipped too. The first counted change passes because
        // source.evaluated is still false.
        if (change.changeCount != 0) {
            // An older change of an item told after a newer one is past.
            if (source.evaluated && LONG(change.changeCount - source.lastChange) <= 0) continue;
            source.lastChange = change.changeCount;
            source.evaluated = true;
        }
        source.evaluator->OnValueChange(&change.value, change.quality, &change.time, change.error);
    }
}

// ---- AlarmDataChangeMonitor ---------------------------------------------------------

STDMETHODIMP AlarmDataChangeMonitor::CreateGroup()
{
    // The message format is fetched before the group is made, so a failure leaves no group behind.
    // InitEvaluatorLocked hands this text to the evaluators, so sources should be added after this
    // call.
    std::scoped_lock lock(m_lock);
    if (m_component == nullptr) return E_FAIL;
    LPWSTR format = nullptr;
    HRESULT hr = m_component->GetDefaultAlarmMessageFormat(&format);
    if (FAILED(hr)) return hr;
    m_messageFormat = StringFromCoTaskMem(format);
    return CreateGroupLocked();
}

HRESULT AlarmDataChangeMonitor::InitEvaluatorLocked(IAlarmEvaluator* evaluator, IOPCTKItemConfiguration* configuration,
                                                    LPCWSTR itemId, LPCWSTR sourceName, LPCWSTR area,
                                                    LPCWSTR conditionName)
{
    // Message format and area are set before the base class ties the evaluator to this monitor, so
    // a failure here leaves no reference to undo.
    CComQIPtr<IConditionAlarmEvaluator> messages(evaluator);
    if (!messages) return E_NOINTERFACE;
    HRESULT hr = messages->SetMessageFormat(m_messageFormat.c_str());
    if (SUCCEEDED(hr)) hr = messages->SetArea(area);
    if (FAILED(hr)) return hr;
    return DataChangeMonitor::InitEvaluatorLocked(evaluator, configuration, itemId, sourceName, area, conditionName);
}

namespace {

template <class Evaluator> HRESULT CreateMonitor(IUnknown** monitor)
{
    if (monitor == nullptr) return E_POINTER;
    *monitor = nullptr;
    CComObject<AlarmMonitorOf<Evaluator>>* object = nullptr;
    // CreateInstance returns an object with a reference count of 0; the AddRef below gives the
    // caller its first reference.
    HRESULT hr = CComObject<AlarmMonitorOf<Evaluator>>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    *monitor = object->GetUnknown();
    (*monitor)->AddRef();
    return S_OK;
}

} // namespace

HRESULT CreateDigitalAlarmMonitor(IUnknown** monitor)
{
    return CreateMonitor<DigitalAlarmEvaluator>(monitor);
}

HRESULT CreateLimitAlarmMonitor(IUnknown** monitor)
{
    return CreateMonitor<LimitAlarmEvaluator>(monitor);
}

void RegisterAlarmMonitors()
{
    // A local static is initialized once, even when several threads arrive together, so repeated
    // calls do not set the factories again.
    static const bool registered = [] {
        SetAlarmMonitorFactories(&CreateDigitalAlarmMonitor, &CreateLimitAlarmMonitor);
        return true;
    }();
    (void)registered;
}
