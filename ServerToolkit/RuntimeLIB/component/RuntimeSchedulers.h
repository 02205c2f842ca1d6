// The start and stop of the runtime's three schedulers (g_ComponentScheduler,
// g_DAComponentScheduler, g_AEComponentScheduler) by the component, and the
// reading of their task counts by the counters.
//
// Stopping waits for the workers' current runs. While it does, the server
// application lets the workers' own connections and disconnections fail at
// once instead of waiting for the stop that waits for them.
#pragma once

#include "platform/win/WinTypes.h"

// Makes and starts the three schedulers in order; on a failure the ones made
// are stopped again and the failure returned.
HRESULT CreateRuntimeSchedulers(DWORD componentThreads, DWORD daThreads, DWORD aeThreads);
// Stops and deletes the schedulers that exist.
void DestroyRuntimeSchedulers();

enum class SchedulerCount { Queued, Running, Completed };
// The count of scheduler 0 (general), 1 (DA) or 2 (AE); 0 while it does not
// exist.
DWORD ReadSchedulerCount(int scheduler, SchedulerCount count);
