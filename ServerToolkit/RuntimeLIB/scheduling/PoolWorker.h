// One worker thread of a ThreadPool: takes one job at a time (a task that its
// pool handed it), runs the task's callback in the multithreaded COM
// apartment and reports back to the pool. Owned by its pool, which stops and
// joins it. The job slot is guarded by m_lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class SchedulerTask;
class ThreadPool;

class PoolWorker {
public:
    PoolWorker(ThreadPool& pool, int priority);
    ~PoolWorker();
    PoolWorker(const PoolWorker&) = delete;
    PoolWorker& operator=(const PoolWorker&) = delete;

    bool Start();
    // Hands the worker a job; the pool posts only to an idle worker.
    void Post(SchedulerTask* task);
    // Lets the worker finish its current job, then ends and joins its thread.
    // Not to be called on the worker's own thread.
    void Stop();
    bool IsCurrentThread() const { return std::this_thread::get_id() == m_threadId; }
    // True on the thread of any pool worker of the process.
    static bool OnWorkerThread();

private:
    void ThreadProc();

    ThreadPool& m_pool;
    const int m_priority;
    std::thread m_thread;
    std::thread::id m_threadId;
    std::mutex m_lock;
    std::condition_variable m_posted;
    SchedulerTask* m_job = nullptr;   // guarded by m_lock
    bool m_quit = false;              // guarded by m_lock
};
