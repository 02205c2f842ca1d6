/*
 * Makes, deletes and reads the runtime's three schedulers through one table of pointers to their
 * global owners. Creation stops at the first failure and tears down whatever was already made.
 * Teardown brackets the deletions with the application's stopping flag. A count reads as 0 while a
 * scheduler is missing or the set is being changed.
 */
#include "ServerToolkit/RuntimeLIB/RuntimeSchedulers.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "ServerToolkit/RuntimeLIB/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/ServerApplication.h"

namespace {

// Exclusive while the schedulers are made or deleted; the counts take it
// shared, without waiting.
std::shared_mutex g_schedulersLife;

// The order matters: the threads array in CreateRuntimeSchedulers and the index given to
// ReadSchedulerCount both follow it, so index 1 is the DA scheduler.
std::unique_ptr<Scheduler>* const g_schedulers[] = {&g_ComponentScheduler, &g_DAComponentScheduler,
                                                    &g_AEComponentScheduler};

} // namespace

HRESULT CreateRuntimeSchedulers(DWORD componentThreads, DWORD daThreads, DWORD aeThreads)
{
    const DWORD threads[] = {componentThreads, daThreads, aeThreads};
    HRESULT hr = S_OK;
    {
        std::scoped_lock lock(g_schedulersLife);
        for (size_t i = 0; i < std::size(g_schedulers) && SUCCEEDED(hr); ++i)
            hr = CreateScheduler(*g_schedulers[i], threads[i]);
    }
    // Must stay outside the locked block: DestroyRuntimeSchedulers takes the same mutex, which is
    // not recursive.
    if (FAILED(hr)) DestroyRuntimeSchedulers();
    return hr;
}

void DestroyRuntimeSchedulers()
{
    if (g_pServerApplication) g_pServerApplication->SetRuntimeStopping(true);
    {
        std::scoped_lock lock(g_schedulersLife);
        for (std::unique_ptr<Scheduler>* scheduler : g_schedulers) DestroyScheduler(*scheduler);
    }
    if (g_pServerApplication) g_pServerApplication->SetRuntimeStopping(false);
}

DWORD ReadSchedulerCount(int scheduler, SchedulerCount count)
{
    // A reader that waited here would be held up for as long as a scheduler takes to be deleted.
    std::shared_lock lock(g_schedulersLife, std::try_to_lock);
    if (!lock || scheduler < 0 || scheduler >= int(std::size(g_schedulers))) return 0;
    const Scheduler* s = g_schedulers[scheduler]->get();
    if (s == nullptr) return 0;
    switch (count) {
    case SchedulerCount::Queued:
        return s->GetQueuedCount();
    case SchedulerCount::Running:
        return s->GetRunningCount();
    case SchedulerCount::Completed:
        return s->GetCompletedCount();
    }
    return 0;
}
