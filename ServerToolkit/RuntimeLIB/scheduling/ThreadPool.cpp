#include "ServerToolkit/RuntimeLIB/scheduling/ThreadPool.h"

#include "ServerToolkit/RuntimeLIB/scheduling/PoolWorker.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"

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
    std::scoped_lock lock(m_scheduler.m_lock);
    for (auto& worker : m_workers) m_idle.push_back(worker.get());
    return !m_workers.empty();
}

bool ThreadPool::Run(std::unique_lock<std::mutex>& lock, SchedulerTask* task)
{
    m_scheduler.m_changed.wait(lock, [&] { return !m_idle.empty() || !m_scheduler.m_run || task->m_cancelled; });
    if (!m_scheduler.m_run || task->m_cancelled) return false;
    PoolWorker* worker = m_idle.back();
    m_idle.pop_back();
    task->m_worker = worker;
    worker->Post(task);
    return true;
}

void ThreadPool::WorkerDone(PoolWorker* worker, SchedulerTask* task)
{
    std::unique_ptr<SchedulerTask> finished;
    {
        std::scoped_lock lock(m_scheduler.m_lock);
        m_idle.push_back(worker);
        finished = m_scheduler.OnTaskDoneLocked(task);
    }
    m_scheduler.m_changed.notify_all();
    // A finished one-shot task is deleted here, unlocked: releasing its
    // keep-alive object may call back into the scheduler.
}

void ThreadPool::Shutdown()
{
    for (auto& worker : m_workers) worker->Stop();
    m_workers.clear();
    m_idle.clear();
}
