#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scheduling/PoolWorker.h"

SchedulerSlot g_ComponentScheduler;
SchedulerSlot g_DAComponentScheduler;
SchedulerSlot g_AEComponentScheduler;

namespace {

constexpr ULONGLONG kTicksPerMs = 10000;

ULONGLONG DueOrNow(const FILETIME* due, ULONGLONG now)
{
    return due != nullptr && FileTimeIsSet(*due) ? FileTimeToUInt64(*due) : now;
}

} // namespace

Scheduler::Scheduler(DWORD workerCount, int workerPriority, ISchedulerClock& clock, TaskRegistry& registry)
    : m_workerCount(workerCount), m_workerPriority(workerPriority), m_clock(clock), m_registry(registry)
{
}

Scheduler::~Scheduler()
{
    Stop();
}

int Scheduler::Start()
{
    if (m_thread.joinable()) return 1;
    if (!m_timedEvent.Create(m_clock)) return 0;
    auto pool = std::make_unique<ThreadPool>(*this, m_workerCount, m_workerPriority);
    if (!pool->Start()) {
        m_timedEvent.Close();
        return 0;
    }
    m_pool = std::move(pool);
    {
        std::scoped_lock lock(m_lock);
        m_run = true;
        m_stopped = false;
        ArmForHeadLocked(); // for tasks added before the start
    }
    try {
        m_thread = std::thread(&Scheduler::ThreadLoop, this);
    } catch (const std::system_error&) {
        {
            std::scoped_lock lock(m_lock);
            m_run = false;
        }
        m_pool.reset();
        m_timedEvent.Close();
        return 0;
    }
    return 1;
}

int Scheduler::Stop()
{
    {
        std::scoped_lock lock(m_lock);
        m_run = false;
        m_stopped = true;
        m_timedEvent.SetDueTime(g_ZeroFileTime); // wakes the scheduler thread; nothing re-arms it now
    }
    if (m_thread.joinable()) m_thread.join();
    // Tasks that have not started never will: they go before the workers are
    // joined, since a running callback may wait for one of them (deleting a
    // task releases its keep-alive object, which tells such a waiter).
    DropWaitingTasks();
    // Workers finish their current runs; periodic tasks may queue again meanwhile.
    m_pool.reset();
    DropWaitingTasks();
    return 1;
}

void Scheduler::DropWaitingTasks()
{
    std::vector<TaskPtr> tasks;
    {
        std::scoped_lock lock(m_lock);
        for (const auto& [due, id] : m_queue) tasks.push_back(m_registry.Remove(id));
        m_queue.clear();
        for (DWORD id : m_parked) tasks.push_back(m_registry.Remove(id));
        m_parked.clear();
        if (m_pool) {
            for (SchedulerTask* task : m_pool->TakeReadyLocked()) {
                m_running.erase(task->m_id);
                --m_runningCount;
                tasks.push_back(m_registry.Remove(task->m_id));
            }
        } else {
            for (const auto& [id, task] : m_running) tasks.push_back(m_registry.Remove(id));
            m_running.clear();
            m_runningCount = 0;
        }
    }
    m_changed.notify_all();
    tasks.clear(); // deleted unlocked: a keep-alive object may call back into the scheduler
}

int Scheduler::AddTask(SchedulerCallback callback, void* context, const FILETIME* due, DWORD periodMs, DWORD* id,
                       IUnknown* keepAlive)
{
    return AddTaskEx(callback, context, due, periodMs, kTaskModeFixedRate, id, keepAlive);
}

int Scheduler::AddTaskEx(SchedulerCallback callback, void* context, const FILETIME* due, DWORD periodMs, DWORD mode,
                         DWORD* id, IUnknown* keepAlive)
{
    if (callback == nullptr) return 0;
    TaskPtr task;
    try {
        task =
            std::make_unique<SchedulerTask>(this, callback, context, DueOrNow(due, Now()), periodMs, mode, keepAlive);
    } catch (const std::bad_alloc&) {
        CountOutOfMemory(E_OUTOFMEMORY);
        return 0;
    }
    SchedulerTask* added = task.get();
    std::scoped_lock lock(m_lock); // left before the refused task is deleted
    if (m_stopped) return 0;
    const DWORD newId = m_registry.Add(std::move(task));
    QueueLocked(added);
    if (id) *id = newId;
    return 1;
}

int Scheduler::RemoveTask(DWORD id, bool wait)
{
    TaskPtr removed; // deleted after the lock is released
    std::unique_lock lock(m_lock);
    SchedulerTask* task = m_registry.Find(id);
    if (task == nullptr || task->m_scheduler != this) return kTaskNotFound;

    if (auto queued = FindQueuedLocked(task); queued != m_queue.end()) {
        const bool wasHead = queued == m_queue.begin();
        m_queue.erase(queued);
        removed = m_registry.Remove(id);
        if (wasHead && m_run) {
            m_timedEvent.Signal();
            ArmForHeadLocked();
        }
        return kTaskRemoved;
    }
    if (m_parked.erase(id) != 0) {
        removed = m_registry.Remove(id);
        return kTaskRemoved;
    }
    if (!m_running.contains(id)) return kTaskNotFound;

    task->m_periodMs = 0; // the end of the current run deletes it
    if (task->m_worker == nullptr) {
        // Due but still waiting for a worker: it will not run.
        if (m_pool) m_pool->CancelLocked(task);
        m_running.erase(id);
        --m_runningCount;
        removed = m_registry.Remove(id);
        return kTaskRemoved;
    }
    if (!wait || task->m_worker->IsCurrentThread()) return kTaskStillRunning;
    m_changed.wait(lock, [&] { return !m_running.contains(id); });
    return kTaskRemoved;
}

bool Scheduler::Reschedule(DWORD id, const FILETIME* due, DWORD periodMs)
{
    std::scoped_lock lock(m_lock);
    SchedulerTask* task = m_registry.Find(id);
    if (task == nullptr || task->m_scheduler != this) return false;
    task->m_periodMs = periodMs;
    auto queued = FindQueuedLocked(task);
    if (queued == m_queue.end()) return false;
    m_queue.erase(queued);
    task->m_due = DueOrNow(due, Now());
    QueueLocked(task);
    return true;
}

bool Scheduler::Park(DWORD id)
{
    std::scoped_lock lock(m_lock);
    SchedulerTask* task = m_registry.Find(id);
    if (task == nullptr || task->m_scheduler != this || task->m_periodMs == 0 || !m_running.contains(id)) return false;
    task->m_parkAtEnd = true;
    task->m_parkedSince = Now();
    return true;
}

int Scheduler::Resume(DWORD id, bool queueWhenDue, DWORD holdMs, DWORD* dueInMs)
{
    std::scoped_lock lock(m_lock);
    SchedulerTask* task = m_registry.Find(id);
    if (task == nullptr || task->m_scheduler != this || task->m_periodMs == 0 || !(task->m_parked || task->m_parkAtEnd))
        return kTaskNotParked;
    const ULONGLONG now = Now();
    // A clock set back meanwhile must not hold the task until it catches up.
    task->m_parkedSince = std::min(task->m_parkedSince, now);
    const ULONGLONG next = FirstDueAfter(*task, task->m_parkedSince);
    if (next <= now && !queueWhenDue) {
        task->m_parkedSince = now;
        return kTaskDue;
    }
    if (!queueWhenDue && dueInMs != nullptr && next - now <= ULONGLONG(holdMs) * kTicksPerMs) {
        *dueInMs = DWORD((next - now + kTicksPerMs - 1) / kTicksPerMs);
        return kTaskDueSoon;
    }
    if (task->m_parkAtEnd) {
        task->m_parkAtEnd = false; // its run's end queues it as usual
        return kTaskResumed;
    }
    task->m_parked = false;
    m_parked.erase(id);
    task->m_due = std::max(next, now);
    QueueLocked(task);
    return kTaskResumed;
}

ULONGLONG Scheduler::FirstDueAfter(const SchedulerTask& task, ULONGLONG since)
{
    const ULONGLONG period = ULONGLONG(task.m_periodMs) * kTicksPerMs;
    if (period == 0 || (task.m_mode != kTaskModeAligned && task.m_mode != kTaskModeAlignedHalf)) return since + period;
    const ULONGLONG offset = task.m_mode == kTaskModeAlignedHalf ? period / 2 : 0;
    return (since + period - offset) / period * period + offset;
}

DWORD Scheduler::GetQueuedCount() const
{
    std::scoped_lock lock(m_lock);
    return static_cast<DWORD>(m_queue.size());
}

DWORD Scheduler::GetRunningCount() const
{
    std::scoped_lock lock(m_lock);
    return m_runningCount;
}

DWORD Scheduler::GetCompletedCount() const
{
    std::scoped_lock lock(m_lock);
    return m_completedCount;
}

void Scheduler::ThreadLoop()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    for (;;) {
        const DWORD result = m_timedEvent.Wait(INFINITE);
        if (result == kWaitClockWentBack) RebaseDueTimes();
        if (!m_run) return;
        DispatchDue(); // also after a failed wait
    }
}

// Hands every due task to the pool, in due order, and arms the timed event
// for the next head. Never waits for a worker: due tasks wait on the pool's
// ready list.
void Scheduler::DispatchDue()
{
    size_t posted = 0;
    {
        std::scoped_lock lock(m_lock);
        const ULONGLONG now = Now();
        while (!m_queue.empty() && m_queue.begin()->first <= now) {
            const DWORD id = m_queue.begin()->second;
            m_queue.erase(m_queue.begin());
            if (SchedulerTask* task = m_registry.Find(id)) {
                m_running.emplace(id, task);
                ++m_runningCount;
                m_pool->PostLocked(task);
                ++posted;
            }
        }
        ArmForHeadLocked();
    }
    if (posted) m_pool->Wake(posted);
}

// After the wall clock went backwards every queued task becomes due now, in
// ascending id order; periodic tasks then continue from now.
void Scheduler::RebaseDueTimes()
{
    std::scoped_lock lock(m_lock);
    std::vector<DWORD> ids;
    for (const auto& [due, id] : m_queue) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    m_queue.clear();
    const ULONGLONG now = Now();
    for (DWORD id : ids) {
        if (SchedulerTask* task = m_registry.Find(id)) {
            task->m_due = now;
            m_queue.emplace(now, id);
        }
    }
}

ULONGLONG Scheduler::Now() const
{
    return FileTimeToUInt64(m_clock.Now());
}

void Scheduler::QueueLocked(SchedulerTask* task)
{
    auto it = m_queue.emplace(task->m_due, task->m_id);
    if (it == m_queue.begin()) ArmLocked(task->m_due);
}

Scheduler::Queue::iterator Scheduler::FindQueuedLocked(const SchedulerTask* task)
{
    for (auto it = m_queue.lower_bound(task->m_due); it != m_queue.end() && it->first == task->m_due; ++it)
        if (it->second == task->m_id) return it;
    return m_queue.end();
}

void Scheduler::ArmForHeadLocked()
{
    if (!m_queue.empty()) ArmLocked(m_queue.begin()->first);
}

// Only a running scheduler is armed: Stop's arming must wake the scheduler
// thread, and no later due time may replace it.
void Scheduler::ArmLocked(ULONGLONG due)
{
    if (m_run) m_timedEvent.SetDueTime(UInt64ToFileTime(due));
}

// A run ended: a periodic task is queued again (so it never runs twice at
// once; a fixed-rate task that ran late catches up one period per run), a
// one-shot or removed task is handed back to be deleted. A task already due
// again goes straight back to the ready list, where it competes for the
// next free worker with the others that wait.
Scheduler::TaskPtr Scheduler::OnTaskDoneLocked(SchedulerTask* task)
{
    ++m_completedCount;
    task->m_worker = nullptr;
    if (task->m_periodMs == 0) {
        --m_runningCount;
        m_running.erase(task->m_id);
        return m_registry.Remove(task->m_id);
    }
    if (task->m_parkAtEnd) {
        task->m_parkAtEnd = false;
        task->m_parked = true;
        --m_runningCount;
        m_running.erase(task->m_id);
        m_parked.insert(task->m_id);
        return nullptr;
    }
    const ULONGLONG now = Now();
    const ULONGLONG period = ULONGLONG(task->m_periodMs) * kTicksPerMs;
    const ULONGLONG base = task->m_mode == kTaskModeFixedDelay ? now : task->m_due;
    task->m_due = base + period;
    if (task->m_mode == kTaskModeSteadyRate && task->m_due <= now) task->m_due = now + period;
    if (task->m_mode == kTaskModeAligned || task->m_mode == kTaskModeAlignedHalf) {
        const ULONGLONG offset = task->m_mode == kTaskModeAlignedHalf ? period / 2 : 0;
        // The first mark more than half a period past the last due time: a
        // task added off the marks runs again within one and a half periods.
        task->m_due = ((base + period / 2 - offset) / period + 1) * period + offset;
    }
    if (m_run && m_pool && task->m_due <= now) {
        m_pool->PostLocked(task); // still counted as running
        return nullptr;
    }
    --m_runningCount;
    m_running.erase(task->m_id);
    QueueLocked(task);
    return nullptr;
}

HRESULT CreateScheduler(SchedulerSlot& slot, DWORD workerCount, ISchedulerClock& clock)
{
    std::shared_ptr<Scheduler> created;
    try {
        created = std::make_shared<Scheduler>(workerCount, THREAD_PRIORITY_NORMAL, clock);
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    if (!created->Start()) return kSchedulerStartFailed;
    slot.Set(std::move(created));
    return S_OK;
}

HRESULT DestroyScheduler(SchedulerSlot& slot)
{
    std::shared_ptr<Scheduler> scheduler = slot.Get();
    if (!scheduler) return S_OK;
    // Stopped while still found: a worker in its last run may take it.
    scheduler->Stop();
    slot.Set(nullptr);
    return S_OK; // deleted here, or by the last thread still holding it
}
