/*
 * Runs one thread on behalf of a ThreadPool. Start launches ThreadProc, which sets up the thread,
 * stays inside the pool's Serve until that returns and then marks the worker ended.
 */
#include "ServerToolkit/RuntimeLIB/scheduling/PoolWorker.h"

#include <system_error>

#include "ServerToolkit/RuntimeLIB/scheduling/ThreadPool.h"
#include "platform/com/ObjBase.h"
#include "platform/win/Windows.h"

namespace {

thread_local bool t_onWorkerThread = false;

} // namespace

PoolWorker::PoolWorker(ThreadPool& pool, int priority) : m_pool(pool), m_priority(priority) {}

PoolWorker::~PoolWorker()
{
    Join();
}

bool PoolWorker::Start()
{
    try {
        m_thread = std::thread(&PoolWorker::ThreadProc, this);
    } catch (const std::system_error&) {
        // m_thread stays unjoinable here, so the destructor's Join does nothing.
        return false;
    }
    return true;
}

void PoolWorker::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

bool PoolWorker::OnWorkerThread()
{
    return t_onWorkerThread;
}

void PoolWorker::ThreadProc()
{
    // Set before the worker takes a task: whoever finds it running one reads it.
    m_threadId = std::this_thread::get_id();
    t_onWorkerThread = true;
    SetThreadPriority(GetCurrentThread(), m_priority);
    const bool comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    m_pool.Serve(*this);
    // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
    if (comInitialized) CoUninitialize();
    m_ended = true;
}
