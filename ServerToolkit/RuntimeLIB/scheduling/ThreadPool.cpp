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

ThreadPool::ThreadPool(Scheduler& scheduler, DWORD workerCount, int priority)
    : m_scheduler(scheduler), m_workerCount(workerCount), m_priority(priority)
{
}

ThreadPool::~ThreadPool()
{
    Shutdown();
}

bool ThreadPool::Start()
{
    for (DWORD i = 0; i < m_workerCount; ++i) {
        auto worker = std::make_unique<PoolWorker>(*this, m_priority);
        if (!worker->Start()) {
            Shutdown();
            return false;
        }
        m_workers.push_back(std::move(worker));
    }
    return !m_workers.empty();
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

void ThreadPool::Wake(size_t posted)
{
    if (posted >= m_workers.size())
        m_work.notify_all();
    else
        for (size_t i = 0; i < posted; ++i) m_work.notify_one();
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
        m_work.wait(lock, [this] { return m_quit || (!m_ready.empty() && m_scheduler.m_run); });
        if (m_quit) return;
        SchedulerTask* task = TakeNextLocked();
        task->m_worker = &worker;
        lock.unlock();
        t_runCharge = 0;
        task->Run();
        lock.lock();
        if (t_runCharge != 0) task->m_charges = true;
        task->m_finishTag = task->m_startTag + t_runCharge;
        std::unique_ptr<SchedulerTask> finished = m_scheduler.OnTaskDoneLocked(task);
        m_scheduler.m_changed.notify_all();   // a RemoveTask may wait for this run
        if (finished) {
            // Deleted unlocked: releasing its keep-alive object may call back
            // into the scheduler.
            lock.unlock();
            finished.reset();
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
    for (auto& worker : m_workers) worker->Join();
    m_workers.clear();
    std::scoped_lock lock(m_scheduler.m_lock);
    m_ready.clear();
}
