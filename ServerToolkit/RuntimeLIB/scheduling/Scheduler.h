// A task scheduler: a time-ordered queue of one-shot and periodic tasks, one
// scheduler thread that waits for the earliest due time and hands every due
// task to a ThreadPool of workers that run the tasks' callbacks. The runtime
// has three: g_ComponentScheduler (general work), g_DAComponentScheduler and
// g_AEComponentScheduler.
//
// Threads: the scheduler thread (highest priority), the workers, and any
// thread that adds, removes or reschedules tasks. m_lock (the scheduler lock)
// guards the queue, the running set, the counts and the pool's ready list;
// the task registry's lock is taken inside it. Callbacks run with no
// scheduler lock held and may add, reschedule or remove tasks, their own
// included. Timing reads the injected clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "ServerToolkit/RuntimeLIB/scheduling/public/CSystemClock.h"
#include "ServerToolkit/RuntimeLIB/scheduling/SchedulerTask.h"
#include "ServerToolkit/RuntimeLIB/scheduling/TaskRegistry.h"
#include "ServerToolkit/RuntimeLIB/scheduling/ThreadPool.h"
#include "ServerToolkit/RuntimeLIB/scheduling/TimedEvent.h"

// Results of RemoveTask.
inline constexpr int kTaskNotFound = 0;     // no such task on this scheduler
inline constexpr int kTaskRemoved = 1;      // it will not run again and no run of it is in progress
inline constexpr int kTaskStillRunning = 2; // it will not run again, but its current run goes on

// Results of Resume.
inline constexpr int kTaskNotParked = 0; // no such task, or it is not parked
inline constexpr int kTaskResumed = 1;   // it runs again at its next due time
inline constexpr int kTaskDue = 2;       // its next due time has passed: it stays parked
inline constexpr int kTaskDueSoon = 3;   // its next due time comes within the hold asked for: it stays parked

// CreateScheduler: the scheduler could not be started.
inline constexpr HRESULT kSchedulerStartFailed = _HR(0xC0040406);

class Scheduler {
public:
    Scheduler(DWORD workerCount, int workerPriority, ISchedulerClock& clock = CSystemClock::Instance(),
              TaskRegistry& registry = TaskRegistry::Process());
    // Stops the scheduler (joining its threads) and closes its timed event.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Starts the scheduler thread (the workers start as tasks need them): 1,
    // or 0 when the pool has no workers or the thread or the timed event
    // cannot be had (nothing is left running then).
    int Start();
    // Ends the scheduler thread, deletes every task that has not started (its
    // keep-alive object is released), lets every worker finish its current
    // run and ends it, then deletes the remaining tasks; from now on no task
    // is taken. Returns 1 once all threads have left.
    // Not to be called from one of this scheduler's callbacks.
    int Stop();

    // Adds a task due at *due (the zero FILETIME or null: now), repeated every
    // periodMs (0: once), in fixed-rate mode. 1, or 0 when it cannot be made
    // or the scheduler was stopped.
    int AddTask(SchedulerCallback callback, void* context, const FILETIME* due, DWORD periodMs, DWORD* id,
                IUnknown* keepAlive);
    int AddTaskEx(SchedulerCallback callback, void* context, const FILETIME* due, DWORD periodMs, DWORD mode, DWORD* id,
                  IUnknown* keepAlive);
    // Removes a task: kTaskRemoved, kTaskStillRunning or kTaskNotFound. With
    // wait, a run in progress on another thread is waited for (the caller
    // must hold no lock that the callback needs); a task removing itself is
    // never waited for.
    int RemoveTask(DWORD id, bool wait);
    // Moves a queued task to *due (zero or null: now) with a new period: true.
    // A running task only takes the new period: false. Unknown: false.
    bool Reschedule(DWORD id, const FILETIME* due, DWORD periodMs);
    // Parks a periodic task whose run is in progress: when the run ends it
    // is not queued again but waits for Resume, while work it started goes
    // on elsewhere (a read whose devices answer on their own threads), so
    // that no run falls due only to find that work still busy. false when
    // the task is not running.
    bool Park(DWORD id);
    // The parked work is done. kTaskResumed: the task is queued for its
    // first due time after the park began (at once when that has passed and
    // queueWhenDue). kTaskDue: that time has passed and the task stays
    // parked, for the caller to do the next run's work itself, which counts
    // as begun now. kTaskNotParked: nothing was parked (removed, or never).
    // Without queueWhenDue, a due time within holdMs from now gives
    // kTaskDueSoon and *dueInMs (rounded up): the task stays parked for the
    // caller to wait that long itself and resume again, which costs no run
    // of the scheduler's threads.
    int Resume(DWORD id, bool queueWhenDue, DWORD holdMs = 0, DWORD* dueInMs = nullptr);

    DWORD GetQueuedCount() const;
    DWORD GetRunningCount() const;
    DWORD GetCompletedCount() const;

private:
    friend class ThreadPool;
    using TaskPtr = std::unique_ptr<SchedulerTask>;
    using Queue = std::multimap<ULONGLONG, DWORD>; // due time -> id; equal times keep insertion order

    void ThreadLoop();
    // Deletes the queued tasks and those due but not taken by a worker; with
    // the pool gone, every task left.
    void DropWaitingTasks();
    void DispatchDue();
    void RebaseDueTimes();
    ULONGLONG Now() const;
    void QueueLocked(SchedulerTask* task);
    Queue::iterator FindQueuedLocked(const SchedulerTask* task);
    void ArmForHeadLocked();
    void ArmLocked(ULONGLONG due);
    TaskPtr OnTaskDoneLocked(SchedulerTask* task);
    // The first due time of a periodic task after since.
    static ULONGLONG FirstDueAfter(const SchedulerTask& task, ULONGLONG since);

    const DWORD m_workerCount;
    const int m_workerPriority;
    ISchedulerClock& m_clock;
    TaskRegistry& m_registry;

    mutable std::mutex m_lock;
    std::condition_variable m_changed; // a run ended
    Queue m_queue;
    std::map<DWORD, SchedulerTask*> m_running; // due and handed to the pool, running or ready, not finished
    std::set<DWORD> m_parked;                  // parked tasks, waiting for Resume
    DWORD m_runningCount = 0;
    DWORD m_completedCount = 0;

    std::unique_ptr<ThreadPool> m_pool; // set by Start, reset by Stop
    std::thread m_thread;
    std::atomic<bool> m_run{false};
    bool m_stopped = false; // Stop ran: no task is taken any more; guarded by m_lock
    TimedEvent m_timedEvent;
};

// The place of one of the runtime's process-wide schedulers. Any thread may
// take the scheduler at any time, also while it is made or stopped: Get
// hands out a reference that keeps the object alive, or null while there is
// none. Made and destroyed by one thread at a time (the component's).
// A lock, not an atomic shared pointer: the library's releases its lock
// after a load with no ordering, so a thread that took the scheduler is not
// ordered before the next one that replaces it.
class SchedulerSlot {
public:
    SchedulerSlot() = default;
    SchedulerSlot(const SchedulerSlot&) = delete;
    SchedulerSlot& operator=(const SchedulerSlot&) = delete;

    std::shared_ptr<Scheduler> Get() const
    {
        std::scoped_lock lock(m_lock);
        return m_scheduler;
    }

private:
    friend HRESULT CreateScheduler(SchedulerSlot& slot, DWORD workerCount, ISchedulerClock& clock);
    friend HRESULT DestroyScheduler(SchedulerSlot& slot);
    void Set(std::shared_ptr<Scheduler> scheduler)
    {
        std::scoped_lock lock(m_lock);
        m_scheduler.swap(scheduler);
    } // the one replaced goes after the lock

    mutable std::mutex m_lock;
    std::shared_ptr<Scheduler> m_scheduler;
};

extern SchedulerSlot g_ComponentScheduler;
extern SchedulerSlot g_DAComponentScheduler;
extern SchedulerSlot g_AEComponentScheduler;

// Makes and starts a scheduler with normal worker priority: S_OK,
// E_OUTOFMEMORY (counted) or kSchedulerStartFailed; the slot is filled only
// on success.
// Tests hand in a clock of their own.
HRESULT CreateScheduler(SchedulerSlot& slot, DWORD workerCount, ISchedulerClock& clock = CSystemClock::Instance());
// Stops the slot's scheduler, if any, and empties the slot. The scheduler
// stays found while it stops (its last runs may still add tasks, which it
// refuses); it is deleted once the last thread that took it lets it go.
// Not to be called from a callback of that scheduler. S_OK.
HRESULT DestroyScheduler(SchedulerSlot& slot);
