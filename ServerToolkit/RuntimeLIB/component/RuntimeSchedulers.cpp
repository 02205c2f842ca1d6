#include "ServerToolkit/RuntimeLIB/component/RuntimeSchedulers.h"

#include <iterator>

#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"

namespace {

SchedulerSlot* const g_schedulers[] = {&g_ComponentScheduler, &g_DAComponentScheduler, &g_AEComponentScheduler};

} // namespace

HRESULT CreateRuntimeSchedulers(DWORD componentThreads, DWORD daThreads, DWORD aeThreads)
{
    const DWORD threads[] = {componentThreads, daThreads, aeThreads};
    HRESULT hr = S_OK;
    for (size_t i = 0; i < std::size(g_schedulers) && SUCCEEDED(hr); ++i)
        hr = CreateScheduler(*g_schedulers[i], threads[i]);
    if (FAILED(hr)) DestroyRuntimeSchedulers();
    return hr;
}

void DestroyRuntimeSchedulers()
{
    if (g_pServerApplication) g_pServerApplication->SetRuntimeStopping(true);
    // The DA and AE schedulers go first, the general one last: a channel
    // tick or a request running on a DA worker may be waiting for device
    // tasks of the general scheduler, whose stop would drop them.
    for (auto scheduler = std::rbegin(g_schedulers); scheduler != std::rend(g_schedulers); ++scheduler)
        DestroyScheduler(**scheduler);
    if (g_pServerApplication) g_pServerApplication->SetRuntimeStopping(false);
}

DWORD ReadSchedulerCount(int scheduler, SchedulerCount count)
{
    if (scheduler < 0 || scheduler >= int(std::size(g_schedulers))) return 0;
    const std::shared_ptr<Scheduler> s = g_schedulers[scheduler]->Get();
    if (!s) return 0;
    switch (count) {
    case SchedulerCount::Queued: return s->GetQueuedCount();
    case SchedulerCount::Running: return s->GetRunningCount();
    case SchedulerCount::Completed: return s->GetCompletedCount();
    }
    return 0;
}
