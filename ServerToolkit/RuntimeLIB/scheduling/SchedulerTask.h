// One task of a scheduler: a callback with its context, due time, period and
// mode, and an optional keep-alive object referenced for the task's whole
// life. Owned by the task registry; its fields are guarded by its scheduler's
// lock. The process-wide live and total counts of tasks are relaxed atomics.
#pragma once

#include <atomic>

#include "platform/com/Atl.h"
#include "platform/win/WinTypes.h"

class PoolWorker;
class Scheduler;

// A task's work; the result is ignored.
using SchedulerCallback = DWORD (*)(void* context);

// Modes: the next due time of a periodic task counts from its previous due
// time (fixed rate), from the end of its run (fixed delay), or from its
// previous due time unless the run ended past the next one, which then
// counts from the run's end (steady rate: no drift, and no catching up).
// The aligned modes are fixed rate with every run after the first on a
// whole period of the clock, or half a period past one: a poll and a
// subscription of one rate then take turns, and each poll's values reach
// the next tick whole instead of a tick now and then coming while a poll
// stores, which leaves some items two values apart at the next tick.
inline constexpr DWORD kTaskModeFixedRate = 0;
inline constexpr DWORD kTaskModeFixedDelay = 1;
inline constexpr DWORD kTaskModeSteadyRate = 2;
inline constexpr DWORD kTaskModeAligned = 3;
inline constexpr DWORD kTaskModeAlignedHalf = 4;

class SchedulerTask {
public:
    SchedulerTask(Scheduler* scheduler, SchedulerCallback callback, void* context, ULONGLONG due, DWORD periodMs,
                  DWORD mode, IUnknown* keepAlive);
    ~SchedulerTask();
    SchedulerTask(const SchedulerTask&) = delete;
    SchedulerTask& operator=(const SchedulerTask&) = delete;

    void Run() const { m_callback(m_context); }

    // Tasks alive now, and made since the process started.
    static LONG GetLiveCount();
    static LONG GetTotalCount();

    Scheduler* const m_scheduler;
    DWORD m_id = 0;
    ULONGLONG m_due;  // UTC FILETIME as a number
    DWORD m_periodMs; // 0: one-shot
    const DWORD m_mode;
    PoolWorker* m_worker = nullptr; // set while a worker runs the task
    // Park: the run in progress asked not to be queued again at its end
    // (parkAtEnd), or it ended so and waits for Resume (parked); the
    // work the park stands for began at parkedSince.
    bool m_parkAtEnd = false;
    bool m_parked = false;
    ULONGLONG m_parkedSince = 0;
    // Fair share of the workers (see ThreadPool): the pool's virtual time at
    // which the task may run next (start) and its start plus what its last
    // run charged (finish).
    ULONGLONG m_startTag = 0;
    ULONGLONG m_finishTag = 0;
    bool m_charges = false; // a run of it charged work

private:
    const SchedulerCallback m_callback;
    void* const m_context;
    const CComPtr<IUnknown> m_keepAlive;
};
