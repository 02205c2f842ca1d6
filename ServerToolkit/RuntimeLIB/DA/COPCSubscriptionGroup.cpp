/*
 * Delivers the value changes of a group's items to its client at the update rate, after an initial
 * update of the whole set, and sends an empty keep-alive call when nothing went out for a while. A
 * changed item is noted in a shard list, or its sample in a queue under update method 1; the
 * scheduled tick takes them, fills arrays and calls the sinks. The update task runs while the
 * group is active, enabled and has items, which ReevaluateUpdateTask settles. Locks nest in the
 * order keep-alive, task, item set, state, and none of these is held during a sink call.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"

#include <algorithm>

#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/Prefetch.h"
#include "ServerToolkit/RuntimeLIB/core/public/RuntimeCounters.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "ServerToolkit/RuntimeLIB/scanner/COPCChannel.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/scheduling/ThreadPool.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

constexpr DWORD kFixedRate = 0;
// Half a period off the polls of the same rate: a tick falls between two polls.
constexpr DWORD kTickMode = kTaskModeAlignedHalf;
constexpr ULONGLONG kRetryDelay = 1000000; // 100 ms in 100-ns units
constexpr DWORD kInitialUpdateWaitTicks = 10;

// Counts in 100-ns units, so milliseconds are multiplied by 10000 before they are added.
ULONGLONG Now()
{
    FILETIME now{};
    OsFileTimeNow(&now);
    return FileTimeToUInt64(now);
}

} // namespace

void COPCSubscriptionGroup::FinalRelease()
{
    // Going inactive takes the items off their tags and stops the update task together with the
    // keep-alive; the second call then finds no task to stop.
    SetActive(FALSE);
    SetEnable(FALSE);
}

CComPtr<IOPCTKGroup> COPCSubscriptionGroup::Group()
{
    // Returns a counted copy, so the caller can use the group after the lock is gone even if
    // SetGroup replaces it. ComponentRef works the same way.
    std::scoped_lock lock(m_stateLock);
    return m_group;
}

CComPtr<IOPCComponentInternal> COPCSubscriptionGroup::ComponentRef()
{
    std::scoped_lock lock(m_stateLock);
    return m_component;
}

// ---- State ---------------------------------------------------------------------------

STDMETHODIMP COPCSubscriptionGroup::IsActive()
{
    // ScheduleKeepAliveLocked calls this with the task lock already held by its thread, so that
    // lock has to be recursive.
    std::scoped_lock lock(m_taskLock);
    return m_active ? S_OK : S_FALSE;
}

STDMETHODIMP COPCSubscriptionGroup::GetClientHandle(DWORD* handle)
{
    if (handle == nullptr) return E_POINTER;
    std::scoped_lock lock(m_stateLock);
    *handle = m_clientHandle;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetEnable(BOOL* enable)
{
    if (enable == nullptr) return E_POINTER;
    std::scoped_lock lock(m_taskLock);
    *enable = m_enabled ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetPercentDeadband(FLOAT* deadband)
{
    if (deadband == nullptr) return E_POINTER;
    *deadband = PercentDeadband();
    return S_OK;
}

FLOAT COPCSubscriptionGroup::PercentDeadband()
{
    std::scoped_lock lock(m_stateLock);
    return m_percentDeadband;
}

STDMETHODIMP COPCSubscriptionGroup::GetUpdateRate(DWORD* rate)
{
    if (rate == nullptr) return E_POINTER;
    *rate = m_updateRate;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::IsForegroundUser(BOOL* foreground)
{
    if (foreground == nullptr) return E_POINTER;
    *foreground = m_foreground ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::IsBackgroundUser(BOOL* background)
{
    if (background == nullptr) return E_POINTER;
    *background = m_foreground ? FALSE : TRUE;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetBackgroundRequester()
{
    m_foreground = false;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::HasDataCallback()
{
    // UpdateTick asks this under the task lock, a second nested use of it.
    std::scoped_lock lock(m_taskLock);
    CComPtr<IEnumConnections> connections;
    if (FAILED(GetConnectionPoint()->EnumConnections(&connections))) return E_FAIL;
    CONNECTDATA data{};
    ULONG fetched = 0;
    // One connection is enough for the answer; whether it supports IOPCDataCallback is not tested
    // here.
    if (connections->Next(1, &data, &fetched) != S_OK || fetched == 0) return S_FALSE;
    // Next added a reference for the caller, which has to be given back.
    if (data.pUnk) data.pUnk->Release();
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetClientHandle(DWORD handle)
{
    std::scoped_lock lock(m_stateLock);
    m_clientHandle = handle;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetGroup(IOPCTKGroup* group)
{
    CComPtr<IOPCTKGroup> previous; // released unlocked: it may be the group's last reference
    // Locals are destroyed in reverse order, so the lock goes first and previous after it. With
    // the two declarations swapped the old group would be released under the lock.
    std::scoped_lock lock(m_stateLock);
    previous = std::exchange(m_group, CComPtr<IOPCTKGroup>(group));
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetPercentDeadband(FLOAT deadband)
{
    {
        // The state lock is dropped before the item set lock is taken: the order is item set
        // first, and PercentDeadband takes the state lock again inside it.
        std::scoped_lock lock(m_stateLock);
        if (m_percentDeadband == deadband) return S_OK;
        m_percentDeadband = deadband;
    }
    // The items keep it (the latest, should two calls cross). Samples equal
    // to the last may now count as changes: the tags hand the next one to
    // every item.
    std::scoped_lock itemLock(m_itemSetLock);
    const FLOAT current = PercentDeadband();
    for (IOPCTKItem* item : m_items) {
        item->SetGroupDeadband(current);
        CComPtr<IOPCTKTag> tag;
        DWORD subItemId = 0;
        // An item whose tag or sub-item cannot be had has still got the new deadband; only the
        // resend is skipped.
        if (SUCCEEDED(item->GetTag(&tag)) && SUCCEEDED(item->GetSubItemID(&subItemId)))
            tag->ResendNextSample(subItemId);
    }
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetScanner(IOPCTKScanner* scanner)
{
    std::scoped_lock lock(m_stateLock);
    m_scanner = scanner;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetComponent(IOPCComponentInternal* component)
{
    std::scoped_lock lock(m_stateLock);
    m_component = component;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetMinUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_taskLock);
    // Takes effect with the next SetUpdateRate; the rate in use is not raised here. The default
    // rate below behaves likewise.
    m_minRate = rate;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetDefaultUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_taskLock);
    m_defaultRate = rate;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetUpdateMethod(DWORD method)
{
    // With 0 a tick collects the marked items, with 1 it sends what QueueChange stored. For
    // another value, ticks after the initial update send nothing.
    m_updateMethod = method;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetUpdateMethod(DWORD* method)
{
    if (method == nullptr) return E_POINTER;
    *method = m_updateMethod;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_taskLock);
    // 0 asks for the default, which then passes the same lower limits: with a default of 500 and a
    // minimum of 1000, a request for 0 ends at 1000.
    if (rate == 0) rate = m_defaultRate;
    // The rate a client is told is the rate it gets: never faster than a
    // channel polls the items (nor 0, a one-shot update task).
    rate = std::max({rate, m_minRate, COPCChannel::kMinimumRateMs});
    // Compared after the limits are applied, so a request that ends at the present rate disturbs
    // neither the task nor the tags.
    if (rate == m_updateRate) return S_OK;
    m_updateRate = rate;
    if (m_taskRunning)
        if (auto scheduler = g_DAComponentScheduler.Get()) scheduler->Reschedule(m_updateTaskId, nullptr, rate);
    // The engine is a requester at the tags only while active, so there is nobody to tell
    // otherwise.
    if (m_active) {
        std::scoped_lock itemLock(m_itemSetLock);
        for (IOPCTKItem* item : m_items) {
            CComPtr<IOPCTKTag> tag;
            if (SUCCEEDED(item->GetTag(&tag))) tag->UpdateRequesterRate(this, rate);
        }
    }
    return S_OK;
}

// ---- Items -------------------------------------------------------------------------------

HRESULT COPCSubscriptionGroup::AttachItem(IOPCTKItem* item, bool attach)
{
    // Tag and sub-item are both looked up before the tag is touched, so a failure leaves the
    // requesters as they were.
    CComPtr<IOPCTKTag> tag;
    DWORD subItemId = 0;
    HRESULT hr = item->GetTag(&tag);
    if (SUCCEEDED(hr)) hr = item->GetSubItemID(&subItemId);
    if (FAILED(hr)) return hr;
    if (attach)
        tag->AddRequester(this, subItemId, item);
    else
        tag->RemoveRequester(this, subItemId, item);
    return S_OK;
}

void COPCSubscriptionGroup::AttachItemsLocked(bool attach)
{
    // The caller holds the item set lock. Results are not collected: an item that cannot be
    // attached does not keep the others from it.
    for (IOPCTKItem* item : m_items) AttachItem(item, attach);
}

STDMETHODIMP COPCSubscriptionGroup::BeginItemUpdate()
{
    // Stays locked when the method returns; EndItemUpdate unlocks it and has to follow on the same
    // thread. Adding and removing items in between locks it again, so it has to be recursive.
    m_itemSetLock.lock();
    std::scoped_lock lock(m_stateLock);
    if (m_scanner) m_scanner->CloseGate();
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::AddItemRequests(IOPCTKItem* item)
{
    if (item == nullptr) return E_INVALIDARG;
    // A failure is passed on as it is, while a plain no (S_FALSE) becomes E_INVALIDARG: inactive
    // items do not join.
    HRESULT hr = item->IsActive();
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return E_INVALIDARG;
    std::scoped_lock itemLock(m_itemSetLock);
    // A slot other than 0 means the item is already listed, so it cannot be added twice.
    if (item->EngineSlot() != 0) return E_INVALIDARG;
    try {
        // The list keeps a plain pointer without a reference; the item has to be removed before
        // its last reference goes.
        m_items.push_back(item);
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    // Slots count from 1, so that 0 can mean not listed: the first item gets 1 and sits at index
    // 0.
    item->SetEngineSlot(DWORD(m_items.size()));
    // Before its tag tells it: an item does not ask the group per sample.
    item->SetGroupDeadband(PercentDeadband());
    m_itemsChanged = true;
    // The joining item may carry a change from before the last count of renewed times, so the next
    // tick must not assume that its times are current.
    m_renewedSeenValid = false;
    if (m_updateMethod != 1) {
        // A change it marked before it joined was dropped by a tick: it is
        // looked at again (a second entry is skipped by its cleared mark).
        item->ExchangeChangeMark(TRUE);
        PushChanged(item);
    }
    // Attached last, when slot, deadband and mark are in place, since samples can arrive from here
    // on.
    if (m_active.load()) AttachItem(item, true);
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::RemoveItemRequests(IOPCTKItem* item)
{
    if (item == nullptr) return E_INVALIDARG;
    std::scoped_lock itemLock(m_itemSetLock);
    const DWORD slot = item->EngineSlot();
    // The slot has to lie in the list and lead back to this very item, otherwise the call would
    // take out a different one.
    if (slot == 0 || slot > m_items.size() || m_items[slot - 1] != item) return E_INVALIDARG;
    // The last item takes the leaving one's place.
    m_items[slot - 1] = m_items.back();
    // With A, B, C listed and A leaving, C moves to index 0 and gets slot 1. If the leaving item
    // is itself the last, it gets its own slot again here, so clearing it has to come afterwards.
    m_items[slot - 1]->SetEngineSlot(slot);
    m_items.pop_back();
    // An emptied list gives its memory back, which pop_back alone does not do.
    if (m_items.empty()) std::vector<IOPCTKItem*>().swap(m_items);
    item->SetEngineSlot(0);
    m_itemsChanged = true;
    if (m_active.load()) AttachItem(item, false);
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::EndItemUpdate()
{
    {
        std::scoped_lock lock(m_stateLock);
        // Opened after the last list change and before the task is looked at, as the counterpart
        // of the CloseGate in BeginItemUpdate.
        if (m_scanner) m_scanner->OpenGate();
    }
    // Read and reset while the item set lock is still held, so the flag belongs to this update
    // alone.
    const bool changed = std::exchange(m_itemsChanged, false);
    // The data object refuses its formats until DeliverData has sent the changed set.
    if (changed) m_servedFormats = 0;
    // Unlocked first because ReevaluateUpdateTask takes the keep-alive and task locks, which come
    // before the item set lock.
    m_itemSetLock.unlock();
    return changed ? ReevaluateUpdateTask() : S_OK;
}

// ---- The update task ----------------------------------------------------------------------

STDMETHODIMP COPCSubscriptionGroup::SetActive(BOOL active)
{
    {
        std::scoped_lock lock(m_taskLock);
        // A repeated call ends here, so the items are not attached or detached twice.
        if (m_active.load() == (active != FALSE)) return S_OK;
        m_active = active != FALSE;
        std::scoped_lock itemLock(m_itemSetLock);
        CComPtr<IOPCTKScanner> scanner;
        {
            std::scoped_lock stateLock(m_stateLock);
            scanner = m_scanner;
        }
        // The gate stays closed while the whole list is attached or detached, as it does during an
        // item update.
        if (scanner) scanner->CloseGate();
        AttachItemsLocked(m_active);
        if (scanner) scanner->OpenGate();
    }
    // Outside the block, since the keep-alive lock taken there has to come before the task lock.
    return ReevaluateUpdateTask();
}

STDMETHODIMP COPCSubscriptionGroup::SetEnable(BOOL enable)
{
    {
        std::scoped_lock lock(m_taskLock);
        if (m_enabled == (enable != FALSE)) return S_OK;
        // Unlike SetActive this leaves the items attached to their tags; only the tasks stop or
        // start.
        m_enabled = enable != FALSE;
    }
    return ReevaluateUpdateTask();
}

HRESULT COPCSubscriptionGroup::ReevaluateUpdateTask()
{
    HRESULT hr = S_OK;
    {
        // Starting and stopping the update task also starts and stops the keep-alive, so both
        // locks are needed, in the same order as in SetKeepAlive and OnKeepAlive.
        std::scoped_lock keepAliveLock(m_keepAliveLock);
        std::scoped_lock lock(m_taskLock);
        bool shouldRun = false;
        {
            std::scoped_lock itemLock(m_itemSetLock);
            shouldRun = m_active && m_enabled && !m_items.empty();
        }
        if (shouldRun && !m_taskRunning) return StartUpdateTaskLocked();
        if (m_taskRunning && shouldRun) {
            // The task keeps running but is put on the present rate anew; m_initialDone is left as
            // it was.
            if (auto scheduler = g_DAComponentScheduler.Get())
                scheduler->Reschedule(m_updateTaskId, nullptr, m_updateRate);
            return S_OK;
        }
        if (m_taskRunning) hr = StopUpdateTaskLocked();
    }
    // No tick takes the changes noted so far: the task starts again with an
    // initial update of every item.
    DropChanged();
    return hr;
}

HRESULT COPCSubscriptionGroup::StartUpdateTaskLocked()
{
    auto scheduler = g_DAComponentScheduler.Get();
    // If the task cannot be added, m_taskRunning stays false and a later ReevaluateUpdateTask
    // tries again.
    if (!scheduler || !scheduler->AddTaskEx(&UpdateTaskCallback, this, nullptr, m_updateRate, kTickMode,
                                            &m_updateTaskId, static_cast<IOPCTKSubscription*>(this)))
        return E_FAIL;
    m_taskRunning = true;
    // Resets both, so the first tick sends an initial update and its wait for good values counts
    // from the start.
    m_initialDone = false;
    m_tickCount = 0;
    // A pending keep-alive is not doubled. The first one is due a full period from now: 5000 ms
    // become 50,000,000 units.
    if (m_keepAliveMs != 0 && m_keepAliveTaskId == 0)
        return ScheduleKeepAliveLocked(Now() + ULONGLONG(m_keepAliveMs) * 10000);
    return S_OK;
}

HRESULT COPCSubscriptionGroup::StopUpdateTaskLocked()
{
    if (auto scheduler = g_DAComponentScheduler.Get()) scheduler->RemoveTask(m_updateTaskId, false);
    m_updateTaskId = 0;
    m_taskRunning = false;
    // Queued samples are dropped, as the initial update of the next start replaces them.
    if (m_updateMethod == 1) {
        std::scoped_lock lock(m_stateLock);
        m_queue.clear();
    }
    CancelKeepAliveLocked();
    return S_OK;
}

// Moves the update task 100 ms ahead: a pending initial update or missing
// subscribers are looked at again soon, whatever the update rate.
void COPCSubscriptionGroup::RearmLocked()
{
    auto scheduler = g_DAComponentScheduler.Get();
    // The id is 0 if the task was stopped while this tick was sending. At 100 ms or faster the
    // next regular tick comes soon enough.
    if (!scheduler || m_updateTaskId == 0 || m_updateRate <= 100) return;
    scheduler->RemoveTask(m_updateTaskId, false);
    m_updateTaskId = 0;
    const FILETIME due = UInt64ToFileTime(Now() + kRetryDelay);
    // The new task first runs at the due time and then at the normal rate. If adding it fails,
    // clearing m_taskRunning lets ReevaluateUpdateTask start one later.
    if (!scheduler->AddTaskEx(&UpdateTaskCallback, this, &due, m_updateRate, kTickMode, &m_updateTaskId,
                              static_cast<IOPCTKSubscription*>(this)))
        m_taskRunning = false;
}

DWORD WINAPI COPCSubscriptionGroup::UpdateTaskCallback(void* context)
{
    static_cast<COPCSubscriptionGroup*>(context)->UpdateTick();
    return 0;
}

void COPCSubscriptionGroup::UpdateTick()
{
    bool idle = false;
    bool initial = false;
    DWORD method = 0;
    bool sendAllWaiting = false;
    {
        // The tick decides under the task lock and sends after it, so state changes need not wait
        // for a slow client.
        std::scoped_lock lock(m_taskLock);
        if (!m_active || !m_enabled || (HasDataCallback() != S_OK && HasAdviseSinks() != S_OK)) {
            // With no subscriber the task looks again in 100 ms, so a client that connects gets
            // its initial update without waiting a long update period.
            if (m_active && m_enabled) RearmLocked();
            m_initialDone = false;
            m_tickCount = 0;
            idle = true;
        } else {
            initial = !m_initialDone;
            method = m_updateMethod;
            // Ticks 1 to 10 hold the initial update back while an item is not good; the 11th sends
            // what there is. With retries 100 ms apart that is about a second.
            if (initial) sendAllWaiting = ++m_tickCount <= kInitialUpdateWaitTicks;
        }
    }
    if (idle) {
        // Nobody to tell: the next delivery is an initial update of every
        // item, so the changes noted meanwhile are let go of, with the
        // items they hold (removed ones too).
        DropChanged();
        return;
    }
    if (!initial) {
        if (method == 0)
            SendChanges(false, false);
        else if (method == 1)
            SendQueuedChanges();
        return;
    }
    const int result = SendChanges(true, sendAllWaiting);
    std::scoped_lock lock(m_taskLock);
    // A result of 1 means the initial update was held back, empty or not accepted, and it is tried
    // again soon.
    if (result == 0)
        m_initialDone = true;
    else
        RearmLocked();
}

// Returns 0 once a delivery was accepted and 1 if nothing was sent or the sinks did not take it.
// An initial update only peeks at the changes and acknowledges them afterwards; a normal tick
// takes them at once and has to put them back on failure.
int COPCSubscriptionGroup::SendChanges(bool sendAll, bool waitForGood)
{
    // m_changes and the arrays of DeliverData are shared by the ticks, so one tick at a time may
    // use them.
    std::scoped_lock tickLock(m_tickLock);
    m_changes.clear();
    {
        std::scoped_lock lock(m_itemSetLock);
        if (sendAll) {
            // Marked items stay marked past an initial update.
            m_renewedSeenValid = false;
            if (m_updateMethod == 1) {
                std::scoped_lock stateLock(m_stateLock);
                // Samples queued before this moment are covered by the values read below; sent
                // later they would be old news.
                m_queue.clear();
            }
            m_changes.reserve(m_items.size());
            for (IOPCTKItem* item : m_items) {
                CChange change;
                const HRESULT hr = item->PeekChange(&change.value, &change.quality, &change.timeStamp, &change.error,
                                                    &change.changeCount);
                if (FAILED(hr)) continue;
                // A single item that is not good holds back the whole initial update, so the
                // client gets one complete set.
                if (waitForGood && (FAILED(change.error) || !IsQualityGood(change.quality))) {
                    m_changes.clear();
                    return 1;
                }
                item->GetClientHandle(&change.clientHandle);
                // Takes a reference, since the item may leave the group once the item set lock is
                // dropped.
                change.item = item;
                m_changes.push_back(std::move(change));
            }
        } else {
            CollectMarkedLocked();
        }
    }
    // A normal tick alone feeds the usage count; an initial update fills the buffers with the
    // whole group and would distort it.
    const bool quiet = !sendAll && NoteTickUseLocked(m_changes.size());
    if (m_changes.empty()) {
        if (quiet) ReleaseTickBuffersLocked();
        return 1;
    }
    const HRESULT hr = DeliverData(m_changes);
    // S_FALSE counts as failure too: nobody was connected, or a sink did not answer S_OK.
    if (hr != S_OK) {
        // A failed delivery keeps the changes for the next tick.
        std::scoped_lock lock(m_itemSetLock);
        m_renewedSeenValid = false;
        for (const CChange& change : m_changes) {
            // DeliverData moved the values out of m_changes, so they cannot be sent again from
            // there; the item has to take its change back.
            if (!sendAll) change.item->RestoreChange();
            // Items that have left the group are not put back. An exchange that returns set means
            // the item has been marked again and noted meanwhile, so a second entry is spared.
            if (change.item->EngineSlot() != 0 && !change.item->ExchangeChangeMark(TRUE)) PushChanged(change.item);
        }
        m_changes.clear();
        return 1;
    }
    // Only now are the changes of an initial update gone; a tick's went
    // when it took them.
    if (sendAll)
        for (const CChange& change : m_changes) change.item->AcknowledgeChange(change.changeCount);
    ChargeSchedulerRun(m_changes.size()); // the group's share of the DA workers
    ReleaseChangesLocked();
    // The whole group's buffers are not kept past the initial update.
    if (sendAll || quiet) ReleaseTickBuffersLocked();
    return 0;
}

bool COPCSubscriptionGroup::NoteTickUseLocked(size_t used)
{
    const size_t room = m_changes.capacity();
    // Counts as quiet when less than a quarter of a large buffer is used: with room for 4000, 900
    // changes are quiet (3600 < 4000) and 1000 are not. One busy tick starts the count again.
    if (room <= kAlwaysKeptChanges || used * 4 >= room) {
        m_quietTicks = 0;
        return false;
    }
    const DWORD rateMs = std::max<DWORD>(m_updateRate, 1);
    // The limit is a number of ticks or a stretch of time, whichever takes longer, so a fast rate
    // does not free and allocate the buffers over and over. The rate is at least 1 here to keep
    // the division valid.
    return ++m_quietTicks >= std::max(kQuietTicksBeforeRelease, kQuietMsBeforeRelease / rateMs);
}

void COPCSubscriptionGroup::ReleaseTickBuffersLocked()
{
    m_quietTicks = 0;
    // Swapped with an empty vector, because clear would keep the memory.
    std::vector<CComPtr<IOPCTKItem>>().swap(m_tickItems);
    for (std::vector<CComPtr<IOPCTKItem>>& mine : m_tickShards) std::vector<CComPtr<IOPCTKItem>>().swap(mine);
    for (CChangedShard& shard : m_changed) {
        std::scoped_lock lock(shard.lock);
        // A shard with entries is left alone: they are changes noted since the tick took its
        // share.
        if (shard.items.empty()) std::vector<CComPtr<IOPCTKItem>>().swap(shard.items);
    }
    std::vector<CChange>().swap(m_changes);
    std::vector<OPCHANDLE>().swap(m_handles);
    std::vector<VARIANT>().swap(m_values);
    std::vector<WORD>().swap(m_qualities);
    std::vector<FILETIME>().swap(m_timeStamps);
    std::vector<HRESULT>().swap(m_errors);
}

void COPCSubscriptionGroup::DropChanged()
{
    // Declared outside the block, so the references go after the locks; releasing the last one
    // destroys an item.
    std::vector<CComPtr<IOPCTKItem>> dropped;
    {
        std::scoped_lock itemLock(m_itemSetLock);
        m_renewedSeenValid = false;
        for (CChangedShard& shard : m_changed) {
            std::scoped_lock lock(shard.lock);
            for (CComPtr<IOPCTKItem>& item : shard.items) dropped.push_back(std::move(item));
            std::vector<CComPtr<IOPCTKItem>>().swap(shard.items);
        }
        // The marks go together with the entries. An item left marked but not listed would not be
        // noted again at its next change.
        for (const CComPtr<IOPCTKItem>& item : dropped) item->ExchangeChangeMark(FALSE);
    }
} // the items are released here, with no lock held

namespace {

// An item's lines a tick touches, and how many items ahead it asks for them.
constexpr size_t kItemBytes = sizeof(CComObject<COPCItem>);
constexpr size_t kItemsAhead = 4;

// The shard a storing thread feeds: threads take the shards in turn.
size_t ThreadShard()
{
    static std::atomic<size_t> next{0};
    // Relaxed order will do, as the number only has to differ between threads; PushChanged reduces
    // it to a shard, so with 4 shards the fifth thread shares the first one's.
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed);
    return shard;
}

} // namespace

void COPCSubscriptionGroup::PushChanged(IOPCTKItem* item)
{
    {
        CChangedShard& shard = m_changed[ThreadShard() % kChangedShards];
        std::scoped_lock lock(shard.lock);
        shard.items.emplace_back(item);
    }
    // The item goes in before the flag is raised. The other way round a tick could clear the flag,
    // find the shard empty and leave the item until another change. Reading first spares a write
    // to shared memory when the flag is already up.
    if (!m_anyChanged.load(std::memory_order_acquire)) m_anyChanged.store(true, std::memory_order_release);
}

STDMETHODIMP_(void) COPCSubscriptionGroup::NoteChange(IOPCTKItem* item)
{
    if (item != nullptr) PushChanged(item);
}

void COPCSubscriptionGroup::TakeChanged(std::vector<CComPtr<IOPCTKItem>>& taken)
{
    taken.clear();
    size_t count = 0;
    for (size_t i = 0; i < kChangedShards; ++i) {
        std::vector<CComPtr<IOPCTKItem>>& mine = m_tickShards[i];
        mine.clear();
        std::scoped_lock lock(m_changed[i].lock);
        // The swap gives the shard the emptied buffer of an earlier tick with its memory, so a
        // storing thread is held up only for an exchange of pointers.
        mine.swap(m_changed[i].items);
        count += mine.size();
    }
    taken.reserve(count);
    for (std::vector<CComPtr<IOPCTKItem>>& mine : m_tickShards) {
        for (CComPtr<IOPCTKItem>& item : mine) taken.push_back(std::move(item));
        // Keeps the capacity, which the shard receives at the next swap.
        mine.clear();
    }
}

void COPCSubscriptionGroup::ReleaseChangesLocked()
{
    const size_t count = m_changes.size();
    for (size_t i = 0; i < count; ++i) {
        // Releasing writes the item's reference count, so its memory is fetched ahead: while item
        // 0 is released, item 4 is on its way.
        if (i + kItemsAhead < count) PrefetchObjectForWrite(m_changes[i + kItemsAhead].item.p, kItemBytes);
        m_changes[i].item.Release();
    }
    m_changes.clear();
}

void COPCSubscriptionGroup::CollectMarkedLocked()
{
    // Cleared before the shards are emptied: an item pushed after this raises the flag again and
    // is found by the next tick at the latest.
    if (!m_anyChanged.exchange(false, std::memory_order_acq_rel)) return;
    // Counted before the items are taken: a tag renews its times without
    // telling only once no store of the sample tells its items, so an item
    // taken now that a tag told after the last count lags its tag only
    // when the count moved.
    const ULONGLONG renewed = COPCTag::TimesRenewedCount();
    // If the count was 7 at the last tick and still is, the items' own times are current; at 8
    // they may lag behind their tags and TakeChange is told so. After m_renewedSeenValid was
    // reset, the first comparison does not count.
    const BOOL timesCurrent = m_renewedSeenValid && renewed == m_renewedSeen;
    m_renewedSeen = renewed;
    m_renewedSeenValid = true;
    TakeChanged(m_tickItems);
    if (m_tickItems.empty()) return;
    // In address order: the tick walks the items' memory forward. Items a
    // poll told in order mostly come so already.
    auto byAddress = [](const CComPtr<IOPCTKItem>& a, const CComPtr<IOPCTKItem>& b) { return a.p < b.p; };
    // The check is a single pass, so a list already in order is spared the sort.
    if (!std::is_sorted(m_tickItems.begin(), m_tickItems.end(), byAddress))
        std::sort(m_tickItems.begin(), m_tickItems.end(), byAddress);
    m_changes.reserve(m_tickItems.size());
    // Each item is asked for a few ahead: its lines were last written by
    // the thread that stored its sample.
    const size_t count = m_tickItems.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + kItemsAhead < count) PrefetchObjectForWrite(m_tickItems[i + kItemsAhead].p, kItemBytes);
        CComPtr<IOPCTKItem>& item = m_tickItems[i];
        CChange change;
        // An item listed twice gives its change at the first entry; the second finds the mark
        // cleared and is passed over.
        if (item->TakeChange(timesCurrent, &change.value, &change.quality, &change.timeStamp, &change.error,
                             &change.clientHandle) != S_OK)
            continue;
        change.item = std::move(item); // the list's reference, no second one
        m_changes.push_back(std::move(change));
    }
    m_tickItems.clear();
}

STDMETHODIMP COPCSubscriptionGroup::QueueChange(OPCHANDLE* clientHandle, FILETIME* timeStamp, WORD* quality,
                                                HRESULT* error, VARIANT* value)
{
    // No task lock: the item calls holding its own locks, which the engine
    // takes under the task lock.
    if (m_updateMethod != 1) return S_OK;
    if (!m_taskRunning) return S_FALSE;
    if (!clientHandle || !timeStamp || !quality || !error || !value) return E_INVALIDARG;
    CQueued entry;
    entry.timeStamp = *timeStamp;
    entry.error = *error;
    // A failed sample keeps just its time and error; value and quality stay at their defaults.
    if (SUCCEEDED(*error)) {
        entry.quality = *quality;
        entry.value = *value;
    }
    std::scoped_lock lock(m_stateLock);
    // One entry per client handle: if handle 7 gets 1.0 and then 2.0 between two ticks, just 2.0
    // is sent.
    m_queue[*clientHandle] = std::move(entry);
    return S_OK;
}

int COPCSubscriptionGroup::SendQueuedChanges()
{
    std::map<OPCHANDLE, CQueued> queue;
    {
        std::scoped_lock lock(m_stateLock);
        // Swapped out under the lock, so samples that arrive during the delivery collect in a
        // fresh map for the next tick.
        queue.swap(m_queue);
    }
    if (queue.empty()) return 1;
    // m_changes is shared with SendChanges, so this tick needs the same lock.
    std::scoped_lock tickLock(m_tickLock);
    m_changes.clear();
    for (auto& [handle, queued] : queue) {
        CChange change;
        change.clientHandle = handle;
        change.value = std::move(queued.value);
        change.quality = queued.quality;
        change.timeStamp = queued.timeStamp;
        change.error = queued.error;
        m_changes.push_back(std::move(change));
    }
    DeliverData(m_changes);
    ChargeSchedulerRun(m_changes.size());
    m_changes.clear();
    return 0;
}

HRESULT COPCSubscriptionGroup::DeliverData(std::vector<CChange>& changes)
{
    // The arrays are the engine's own, kept for the next tick: the sinks
    // only read them during the call.
    const size_t count = changes.size();
    try {
        // At least one element, so data() gives the sinks a usable pointer even for a count of 0.
        m_handles.resize(std::max<size_t>(count, 1));
        m_values.resize(std::max<size_t>(count, 1));
        m_qualities.resize(std::max<size_t>(count, 1));
        m_timeStamps.resize(std::max<size_t>(count, 1));
        m_errors.resize(std::max<size_t>(count, 1));
    } catch (const std::bad_alloc&) {
        // Returned before a value is moved, so the changes are still whole.
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    for (size_t i = 0; i < count; ++i) {
        CChange& change = changes[i];
        m_handles[i] = change.clientHandle;
        VariantInit(&m_values[i]);
        change.value.Detach(&m_values[i]); // moved, not copied
        m_qualities[i] = change.quality;
        m_timeStamps[i] = change.timeStamp;
        m_errors[i] = change.error;
    }
    NormalizeValueArrays(DWORD(count), m_qualities.data(), m_values.data(), m_errors.data(), FALSE);
    // Noted ahead of the calls, so the keep-alive period counts from the start of the delivery.
    // Without a group this fails and no sink is called.
    HRESULT hr = NoteCallbackTime(true, UInt64ToFileTime(Now()));
    if (SUCCEEDED(hr)) {
        // DA 1.0 sinks first get their streams of all active items; with
        // no IOPCDataCallback they alone decide whether it was delivered.
        m_servedFormats = 1;
        const HRESULT advised = SendAdvise();
        hr = OnDataChange(0, DWORD(count), m_handles.data(), m_values.data(), m_qualities.data(), m_timeStamps.data(),
                          m_errors.data());
        // With no connection OnDataChange returned S_FALSE, which would make SendChanges keep the
        // changes although the advise sinks have them.
        if (HasDataCallback() != S_OK) hr = advised;
    }
    // The arrays own the values since the Detach above; uncleared, strings and arrays would leak
    // at the next VariantInit.
    for (size_t i = 0; i < count; ++i) VariantClear(&m_values[i]);
    return hr;
}

HRESULT COPCSubscriptionGroup::NoteCallbackTime(bool data, const FILETIME& time)
{
    {
        std::scoped_lock lock(m_keepAliveLock);
        // OnKeepAlive measures its period from this time, so a delivery puts the next keep-alive
        // off.
        m_lastCallbackTime = time;
    }
    if (!data) return S_OK;
    CComPtr<IOPCTKGroup> group = Group();
    return group ? group->ReportUpdateTime(time) : E_FAIL;
}

// Sends one set of arrays to the connected IOPCDataCallback sinks, for ticks, refreshes and
// keep-alives. S_OK means there was at least one sink and all of them answered S_OK; with no sink
// the result is S_FALSE, so a tick does not take its changes for delivered.
HRESULT COPCSubscriptionGroup::OnDataChange(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, VARIANT* values,
                                            WORD* qualities, FILETIME* timeStamps, HRESULT* errors)
{
    CComPtr<IEnumConnections> connections;
    HRESULT hr = GetConnectionPoint()->EnumConnections(&connections);
    if (FAILED(hr)) return hr;
    DWORD groupHandle = 0;
    if (FAILED(hr = GetClientHandle(&groupHandle))) return hr;
    CComPtr<IOPCComponentInternal> component = ComponentRef();
    HRESULT masterQuality = S_OK, masterError = S_OK;
    // With a count of 0, as in a keep-alive, the loop does not run and both masters stay S_OK.
    for (DWORD i = 0; i < count; ++i) {
        if (!IsQualityGood(qualities[i])) masterQuality = S_FALSE;
        if (errors[i] != S_OK) masterError = S_FALSE;
    }
    // One delivery at a time to this group's sinks; no engine lock is held.
    std::scoped_lock delivery(m_deliveryLock);
    HRESULT result = S_OK;
    bool any = false;
    for (CONNECTDATA data{}; connections->Next(1, &data, nullptr) == S_OK;) {
        CComPtr<IUnknown> sinkUnknown;
        sinkUnknown.Attach(data.pUnk);
        any = true;
        if (component) {
            component->IncrementCounter(kCounterOnDataChange);
            component->AddToCounter(kCounterOnDataChangeItems, LONG(count));
            component->Trace(u"Calling IOPCDataCallback::OnDataChange", kTraceLevelCall);
        }
        CComQIPtr<IOPCDataCallback> sink(sinkUnknown);
        if (!sink || sink->OnDataChange(transactionId, groupHandle, masterQuality, masterError, count, clientHandles,
                                        values, qualities, timeStamps, errors) != S_OK)
            result = S_FALSE;
    }
    return any ? result : S_FALSE;
}

// ---- Keep-alive -------------------------------------------------------------------------

STDMETHODIMP COPCSubscriptionGroup::SetKeepAlive(DWORD keepAliveMs, DWORD* revisedMs)
{
    if (revisedMs == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_keepAliveLock);
    if (keepAliveMs == m_keepAliveMs) {
        *revisedMs = keepAliveMs;
        return S_OK;
    }
    const DWORD previous = m_keepAliveMs;
    // A period of 1 ms is raised to 2, reported in revisedMs and by OPC_S_UNSUPPORTEDRATE; 0 turns
    // the keep-alive off.
    m_keepAliveMs = keepAliveMs == 1 ? 2 : keepAliveMs;
    *revisedMs = m_keepAliveMs;
    HRESULT hr = m_keepAliveMs != keepAliveMs ? OPC_S_UNSUPPORTEDRATE : S_OK;
    if (previous != 0) CancelKeepAliveLocked();
    if (m_keepAliveMs != 0) {
        std::scoped_lock taskLock(m_taskLock);
        // Without a running update task the period is just stored, and StartUpdateTaskLocked
        // schedules it later.
        if (m_taskRunning) {
            HRESULT scheduled = ScheduleKeepAliveLocked(Now() + ULONGLONG(m_keepAliveMs) * 10000);
            if (FAILED(scheduled)) hr = scheduled;
        }
    }
    return hr;
}

STDMETHODIMP COPCSubscriptionGroup::GetKeepAlive(DWORD* keepAliveMs)
{
    if (keepAliveMs == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_keepAliveLock);
    *keepAliveMs = m_keepAliveMs;
    return S_OK;
}

HRESULT COPCSubscriptionGroup::ScheduleKeepAliveLocked(ULONGLONG due)
{
    // An inactive group gets no keep-alive, which is no error. The caller holds the keep-alive and
    // task locks.
    if (IsActive() != S_OK) return S_OK;
    auto scheduler = g_DAComponentScheduler.Get();
    const FILETIME when = UInt64ToFileTime(due);
    // The rate of 0 makes it a one-shot task; OnKeepAlive adds the next one itself, because the
    // due time moves with each delivery.
    if (!scheduler || !scheduler->AddTaskEx(&KeepAliveCallback, this, &when, 0, kFixedRate, &m_keepAliveTaskId,
                                            static_cast<IOPCTKSubscription*>(this)))
        return E_FAIL;
    return S_OK;
}

void COPCSubscriptionGroup::CancelKeepAliveLocked()
{
    if (m_keepAliveTaskId != 0)
        if (auto scheduler = g_DAComponentScheduler.Get()) scheduler->RemoveTask(m_keepAliveTaskId, false);
    m_keepAliveTaskId = 0;
}

DWORD WINAPI COPCSubscriptionGroup::KeepAliveCallback(void* context)
{
    static_cast<COPCSubscriptionGroup*>(context)->OnKeepAlive();
    return 0;
}

void COPCSubscriptionGroup::OnKeepAlive()
{
    const ULONGLONG now = Now();
    bool send = false;
    {
        std::scoped_lock lock(m_keepAliveLock);
        // The one-shot task has fired, so its id is spent and must not be passed to RemoveTask any
        // more.
        m_keepAliveTaskId = 0;
        if (m_keepAliveMs == 0) return;
        const ULONGLONG period = ULONGLONG(m_keepAliveMs) * 10000;
        const ULONGLONG last = FileTimeToUInt64(m_lastCallbackTime);
        ULONGLONG next = last + period;
        // With a period of 5 s and the last callback 3 s ago nothing is sent and the task comes
        // back in 2 s; after 6 s it sends and comes back in 5 s. If the clock was set back, the
        // unsigned difference wraps to a huge value and a keep-alive goes out at once.
        if (now - last >= period) {
            send = true;
            m_lastCallbackTime = UInt64ToFileTime(now);
            next = now + period;
        }
        std::scoped_lock taskLock(m_taskLock);
        // A stopped update task also ends the chain: nothing is sent or scheduled until it starts
        // again.
        if (!m_taskRunning) return;
        ScheduleKeepAliveLocked(next);
    }
    if (!send) return;
    // The keep-alive goes out with no engine lock held: no items, transaction 0.
    OPCHANDLE handle = 0;
    VARIANT value;
    VariantInit(&value);
    WORD quality = 0;
    FILETIME timeStamp{};
    HRESULT error = S_OK;
    // The single dummies give the sinks valid pointers although the count is 0.
    OnDataChange(0, 0, &handle, &value, &quality, &timeStamp, &error);
}

STDMETHODIMP COPCSubscriptionGroup::Disconnect()
{
    // Disabled first, so the update task is stopped before the sinks are cut off.
    HRESULT hr = SetEnable(FALSE);
    if (FAILED(hr)) return hr;
    CComPtr<IEnumConnections> connections;
    if (FAILED(hr = GetConnectionPoint()->EnumConnections(&connections))) return hr;
    HRESULT result = S_OK;
    for (CONNECTDATA data{}; connections->Next(1, &data, nullptr) == S_OK;) {
        CComPtr<IUnknown> sink;
        sink.Attach(data.pUnk);
        // A sink that cannot be disconnected turns the result to S_FALSE, and the others still get
        // their turn.
        if (FAILED(CoDisconnectObject(sink, 0))) result = S_FALSE;
    }
    return result;
}

void RegisterSubscriptionEngine()
{
    // The static initializer runs once even if several threads call at the same time, so the
    // factory is set a single time.
    static const bool registered = [] {
        COPCScanner::SetSubscriptionFactory([](IOPCTKSubscription** engine) -> HRESULT {
            CComObject<COPCSubscriptionGroup>* object = nullptr;
            HRESULT hr = CComObject<COPCSubscriptionGroup>::CreateInstance(&object);
            if (FAILED(hr)) return CountOutOfMemory(hr);
            // A new object starts with a reference count of 0. This reference keeps it alive
            // during QueryInterface and destroys it on return if that failed.
            CComPtr<IUnknown> hold(object->GetUnknown());
            return object->QueryInterface(IID_IOPCTKSubscription, reinterpret_cast<void**>(engine));
        });
        return true;
    }();
    (void)registered;
}
