// One worker thread of a ThreadPool: runs ready tasks of its pool one at a
// time in the multithreaded COM apartment, until the pool quits or it found
// no task for the pool's idle bound. Owned by its pool, which joins it.
#pragma once

#include <atomic>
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
    // The thread has left its loop: joining it does not wait.
    bool Ended() const { return m_ended.load(); }
    // True on the thread of any pool worker of the process.
    static bool OnWorkerThread();

private:
    void ThreadProc();

    ThreadPool& m_pool;
    const int m_priority;
    std::thread m_thread;
    std::thread::id m_threadId;
    std::atomic<bool> m_ended{false};
};
