// The worker threads of one Scheduler. The set of idle workers is guarded by
// the scheduler's lock, which is this pool's lock too: the scheduler thread
// hands due tasks to idle workers under it, and a worker that finished a job
// becomes idle and reports the task done under it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/WinTypes.h"

class PoolWorker;
class Scheduler;
class SchedulerTask;

class ThreadPool {
public:
    ThreadPool(Scheduler& scheduler, DWORD workerCount, int priority);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts the workers; false (with none left running) unless all started.
    bool Start();
    // Called with the scheduler lock held through lock. Waits, releasing the
    // lock, until a worker is idle, and hands it the task. False when the task
    // was not handed over: it was cancelled meanwhile or the scheduler stops.
    bool Run(std::unique_lock<std::mutex>& lock, SchedulerTask* task);
    // Called on a worker's thread after the task's callback returned.
    void WorkerDone(PoolWorker* worker, SchedulerTask* task);
    // Lets every worker finish its current job and joins it. Called without
    // the scheduler lock, never on a worker's thread.
    void Shutdown();

private:
    Scheduler& m_scheduler;
    const DWORD m_workerCount;
    const int m_priority;
    std::vector<std::unique_ptr<PoolWorker>> m_workers;
    std::vector<PoolWorker*> m_idle;   // guarded by the scheduler lock
};
