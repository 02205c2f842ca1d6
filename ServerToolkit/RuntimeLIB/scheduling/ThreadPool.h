// The worker threads of one Scheduler and the tasks that are due and wait for
// one of them. The ready list, the quit flag and the workers' jobs are
// guarded by the scheduler's lock, which is this pool's lock too: the
// scheduler thread appends every due task to the ready list under it and
// never waits for a worker, and a worker reports a finished task and takes
// the next ready one in the same hold of the lock.
//
// Ready tasks are taken in due order, but the tasks that report their work
// share their turns fairly (start-time fair queueing): a run charges what it
// served through ChargeSchedulerRun (a subscription group: the changes it
// delivered), and when a charging task is next, the turn goes to the ready
// charging task that was served least. Under saturation equal tasks so get
// equal shares, whatever order they fell due in, while tasks that charge
// nothing (polls, keep-alives) keep their turns. A task that waited idle
// banks no credit: it starts at the pool's current virtual time; equal tags
// keep due order.
//
// Workers start as they are needed: one whenever ready tasks outnumber the
// idle workers, up to the pool's count, and a worker idle for the idle
// bound ends. A runtime so starts without waiting for the threads of pools
// that have nothing to do yet, and gives back those a burst took.
//
// Idle workers are woken one at a time: tasks that fall due together (the
// ticks of many channels on the same period) are mostly short, and a
// worker that takes one while others wait wakes one more idle worker only
// when none is already on its way. A worker that is quicker than a wake-up
// so runs the whole batch, and long tasks still spread over the workers,
// one more for every task taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

class PoolWorker;
class Scheduler;
class SchedulerTask;

// Charges the current run of a pool worker with units of work served
// (added up over the run); elsewhere it has no effect.
void ChargeSchedulerRun(ULONGLONG units);

class ThreadPool {
public:
    static constexpr std::chrono::milliseconds kIdleBound{10000};

    ThreadPool(Scheduler& scheduler, DWORD workerCount, int priority, std::chrono::milliseconds idleBound = kIdleBound);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Readies the pool; false for a pool of no workers.
    bool Start();
    // Appends a due task to the ready list (tagged with its fair start);
    // the caller wakes workers with Wake after it let the scheduler lock go.
    void PostLocked(SchedulerTask* task);
    // Wakes an idle worker for the tasks posted and starts more workers
    // while ready tasks outnumber the idle ones.
    void Wake(size_t posted);
    // Takes a task off the ready list before a worker took it: false when it
    // is not there.
    bool CancelLocked(SchedulerTask* task);
    // Empties the ready list: the tasks no worker took, in due order.
    std::deque<SchedulerTask*> TakeReadyLocked() { return std::exchange(m_ready, {}); }
    // Lets every worker finish its current job and joins it; ready tasks stay
    // unrun. Called without the scheduler lock, never on a worker's thread.
    void Shutdown();

private:
    friend class PoolWorker;
    // A worker's loop, holding the scheduler lock through lock except while
    // a callback runs.
    void Serve(PoolWorker& worker);
    // Takes the next ready task (see above).
    SchedulerTask* TakeNextLocked();
    // How many more workers to start for the ready tasks that the free ones
    // (idle, or about to take another task) leave; counted as started.
    size_t ClaimStartsLocked(size_t freeWorkers);
    // Starts that many workers, and joins those that ended; called without
    // the scheduler lock.
    void StartWorkers(size_t count);
    // Wakes one idle worker unless every idle one is being woken already;
    // true when the caller must notify m_work (after the lock or under it).
    bool ClaimWakeLocked();

    Scheduler& m_scheduler;
    const DWORD m_workerCount;
    const int m_priority;
    const std::chrono::milliseconds m_idleBound;
    std::mutex m_workersLock; // guards m_workers
    std::vector<std::unique_ptr<PoolWorker>> m_workers;
    size_t m_started = 0;               // workers started or starting; scheduler lock
    size_t m_idle = 0;                  // workers waiting for a task; scheduler lock
    size_t m_waking = 0;                // of them, notified and not yet back; scheduler lock
    std::condition_variable m_work;     // a task became ready, or quit
    std::deque<SchedulerTask*> m_ready; // in due order; guarded by the scheduler lock
    ULONGLONG m_virtualTime = 0;        // start tag of the last charging task taken; scheduler lock
    bool m_quit = false;                // guarded by the scheduler lock
};
