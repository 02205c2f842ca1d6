// One worker thread of a ThreadPool: runs ready tasks of its pool one at a
// time in the multithreaded COM apartment. Owned by its pool, which ends and
// joins it.
#pragma once

#include <thread>

class ThreadPool;

class PoolWorker {
public:
    PoolWorker(ThreadPool& pool, int priority);
    ~PoolWorker();
    PoolWorker(const PoolWorker&) = delete;
    PoolWorker& operator=(const PoolWorker&) = delete;

    bool Start();
    // Joins the thread once the pool told its workers to quit. Not to be
    // called on the worker's own thread.
    void Join();
    bool IsCurrentThread() const { return std::this_thread::get_id() == m_threadId; }
    // True on the thread of any pool worker of the process.
    static bool OnWorkerThread();

private:
    void ThreadProc();

    ThreadPool& m_pool;
    const int m_priority;
    std::thread m_thread;
    std::thread::id m_threadId;
};
