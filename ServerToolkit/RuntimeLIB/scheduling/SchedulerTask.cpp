/*
 * Builds scheduler tasks and tallies them for the whole process. The constructor raises both
 * counts and the destructor lowers only the live one: after three tasks made and one deleted they
 * read 2 and 3.
 */
#include "ServerToolkit/RuntimeLIB/scheduling/SchedulerTask.h"

namespace {

std::atomic<LONG> g_liveTasks{0};
std::atomic<LONG> g_totalTasks{0};

} // namespace

SchedulerTask::SchedulerTask(Scheduler* scheduler, SchedulerCallback callback, void* context, ULONGLONG due,
                             DWORD periodMs, DWORD mode, IUnknown* keepAlive)
    : m_scheduler(scheduler), m_due(due), m_periodMs(periodMs), m_mode(mode), m_callback(callback), m_context(context),
      m_keepAlive(keepAlive)
{
    // Relaxed order is enough because no other data is published through these counts.
    g_liveTasks.fetch_add(1, std::memory_order_relaxed);
    g_totalTasks.fetch_add(1, std::memory_order_relaxed);
}

SchedulerTask::~SchedulerTask()
{
    g_liveTasks.fetch_sub(1, std::memory_order_relaxed);
}

LONG SchedulerTask::GetLiveCount()
{
    return g_liveTasks.load(std::memory_order_relaxed);
}

LONG SchedulerTask::GetTotalCount()
{
    return g_totalTasks.load(std::memory_order_relaxed);
}
