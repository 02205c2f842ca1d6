#include "ServerToolkit/RuntimeLIB/scheduling/ThreadPool.h"

#include <algorithm>

#include "ServerToolkit/RuntimeLIB/scheduling/PoolWorker.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"

namespace {

// What the run on this worker thread was charged so far.
thread_local ULONGLONG t_runCharge = 0;

} // namespace

void ChargeSchedulerRun(ULONGLONG units)
{
    t_runCharge += units;
}

ThreadPool::ThreadPool(Scheduler& scheduler, DWORD workerCount, int priority, std::chrono::milliseconds idleBound)
    : m_scheduler(scheduler), m_workerCount(workerCount), m_priority(priority), m_idleBound(idleBound)
{
}

ThreadPool::~ThreadPool()
{
    Shutdown();
}

bool ThreadPool::Start()
{
    return m_workerCount != 0;
}

size_t ThreadPool::ClaimStartsLocked(size_t freeWorkers)
{
    if (m_quit || m_ready.size() <= freeWorkers || m_started >= m_workerCount) return 0;
    const size_t count = std::min<size_t>(m_ready.size() - freeWorkers, m_workerCount - m_started);
    m_started += count;
    return count;
}

void ThreadPool::StartWorkers(size_t count)
{
    std::vector<std::unique_ptr<PoolWorker>> ended; // joined after the lock
    {
        std::scoped_lock lock(m_workersLock);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->Ended()) {
                ended.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    ended.clear();
    for (size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<PoolWorker>(*this, m_priority);
        if (!worker->Start()) {
            // The workers running serve the ready tasks; a later need tries again.
            std::scoped_lock lock(m_scheduler.m_lock);
            m_started -= count - i;
            return;
        }
        std::scoped_lock lock(m_workersLock);
        m_workers.push_back(std::move(worker));
    }
}

void ThreadPool::PostLocked(SchedulerTask* task)
{
    task->m_startTag = std::max(task->m_finishTag, m_virtualTime);
    m_ready.push_back(task);
}

SchedulerTask* ThreadPool::TakeNextLocked()
{
    if (m_ready.front()->m_charges) {
        // The turn of a charging task goes to the least served of them,
        // which leaves its own place in the line to the one it overtook.
        auto next = m_ready.begin();
        for (auto it = next; it != m_ready.end(); ++it)
            if ((*it)->m_charges && (*it)->m_startTag < (*next)->m_startTag) next = it;
        std::iter_swap(m_ready.begin(), next);
        m_virtualTime = m_ready.front()->m_startTag;
    }
    SchedulerTask* task = m_ready.front();
    m_ready.pop_front();
    return task;
}

bool ThreadPool::ClaimWakeLocked()
{
    // One worker on its way at a time: it wakes the next when it takes a task.
    if (m_ready.empty() || m_waking > 0 || m_idle == 0) return false;
    ++m_waking;
    return true;
}

void ThreadPool::Wake(size_t posted)
{
    size_t more = 0;
    bool wake = false;
    {
        std::scoped_lock lock(m_scheduler.m_lock);
        wake = posted != 0 && ClaimWakeLocked();
        more = ClaimStartsLocked(m_idle);
    }
    if (wake) m_work.notify_one();
    StartWorkers(more);
}

bool ThreadPool::CancelLocked(SchedulerTask* task)
{
    auto it = std::find(m_ready.begin(), m_ready.end(), task);
    if (it == m_ready.end()) return false;
    m_ready.erase(it);
    return true;
}

void ThreadPool::Serve(PoolWorker& worker)
{
    std::unique_lock lock(m_scheduler.m_lock);
    for (;;) {
        // A stopping scheduler hands out nothing more; its ready tasks are
        // deleted by Stop.
        ++m_idle;
        const auto idleEnd = std::chrono::steady_clock::now() + m_idleBound;
        bool idle = false;
        while (!m_quit && (m_ready.empty() || !m_scheduler.m_run)) {
            idle = m_work.wait_until(lock, idleEnd) == std::cv_status::timeout;
            if (m_waking > 0) --m_waking;
            if (idle) break;
        }
        --m_idle;
        if (m_quit) return;
        if (idle && (m_ready.empty() || !m_scheduler.m_run)) {
            --m_started; // the next need starts another
            return;
        }
        SchedulerTask* task = TakeNextLocked();
        task->m_worker = &worker;
        // More wait: one more worker comes, in case this task is long.
        const bool wake = ClaimWakeLocked();
        lock.unlock();
        if (wake) m_work.notify_one();
        t_runCharge = 0;
        task->Run();
        lock.lock();
        if (t_runCharge != 0) task->m_charges = true;
        task->m_finishTag = task->m_startTag + t_runCharge;
        std::unique_ptr<SchedulerTask> finished = m_scheduler.OnTaskDoneLocked(task);
        m_scheduler.m_changed.notify_all(); // a RemoveTask may wait for this run
        // A task due again went back to the ready list; this worker takes one.
        const size_t more = ClaimStartsLocked(m_idle + 1);
        if (finished || more) {
            // Deleted unlocked: releasing its keep-alive object may call back
            // into the scheduler.
            lock.unlock();
            finished.reset();
            StartWorkers(more);
            lock.lock();
        }
    }
}

void ThreadPool::Shutdown()
{
    {
        std::scoped_lock lock(m_scheduler.m_lock);
        m_quit = true;
    }
    m_work.notify_all();
    // A worker may still be starting another: it is joined in the next round.
    for (;;) {
        std::vector<std::unique_ptr<PoolWorker>> workers;
        {
            std::scoped_lock lock(m_workersLock);
            workers.swap(m_workers);
        }
        if (workers.empty()) break;
        for (auto& worker : workers) worker->Join();
    }
    std::scoped_lock lock(m_scheduler.m_lock);
    m_ready.clear();
}
