#include "ServerToolkit/RuntimeLIB/scheduling/PoolWorker.h"

#include <system_error>
#include <utility>

#include "ServerToolkit/RuntimeLIB/scheduling/SchedulerTask.h"
#include "ServerToolkit/RuntimeLIB/scheduling/ThreadPool.h"
#include "platform/com/ObjBase.h"
#include "platform/win/Windows.h"

namespace {

thread_local bool t_onWorkerThread = false;

} // namespace

PoolWorker::PoolWorker(ThreadPool& pool, int priority) : m_pool(pool), m_priority(priority) {}

PoolWorker::~PoolWorker()
{
    Stop();
}

bool PoolWorker::Start()
{
    try {
        m_thread = std::thread(&PoolWorker::ThreadProc, this);
    } catch (const std::system_error&) {
        return false;
    }
    m_threadId = m_thread.get_id();
    return true;
}

void PoolWorker::Post(SchedulerTask* task)
{
    {
        std::scoped_lock lock(m_lock);
        m_job = task;
    }
    m_posted.notify_one();
}

void PoolWorker::Stop()
{
    {
        std::scoped_lock lock(m_lock);
        m_quit = true;
    }
    m_posted.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

bool PoolWorker::OnWorkerThread()
{
    return t_onWorkerThread;
}

void PoolWorker::ThreadProc()
{
    t_onWorkerThread = true;
    SetThreadPriority(GetCurrentThread(), m_priority);
    const bool comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    for (;;) {
        SchedulerTask* job;
        {
            std::unique_lock lock(m_lock);
            m_posted.wait(lock, [this] { return m_job != nullptr || m_quit; });
            if (m_job == nullptr) break;   // a posted job runs before the quit
            job = std::exchange(m_job, nullptr);
        }
        job->Run();
        m_pool.WorkerDone(this, job);
    }
    if (comInitialized) CoUninitialize();
}
