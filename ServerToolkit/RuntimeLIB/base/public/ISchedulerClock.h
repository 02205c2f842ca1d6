// The time a scheduler runs on: the wall clock for due times, and timed waits
// measured in elapsed time. The system clock serves the runtime; tests use
// CManualClock to move time by hand.
#pragma once

#include "platform/win/Windows.h"

// WaitOrWallClockStep: the wall clock was set back, or forward, during the
// wait.
inline constexpr DWORD kWaitWallClockWentBack = 128;
inline constexpr DWORD kWaitWallClockWentForward = 129;

struct ISchedulerClock {
    virtual ~ISchedulerClock() = default;
    // The wall clock as a UTC FILETIME. It may jump, also backwards.
    virtual FILETIME Now() = 0;
    // Waits for the event for at most ms milliseconds of elapsed time
    // (INFINITE: no limit), unaffected by jumps of the wall clock. Results as
    // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    virtual DWORD Wait(HANDLE event, DWORD ms) = 0;
    // How long a wait may run before its waiter must look at Now for a step
    // of the wall clock: 100 ms, or INFINITE for a clock whose
    // WaitOrWallClockStep ends at a step.
    virtual DWORD WallClockLookMs() { return 100; }
    // As Wait, and ends at a step of the wall clock where the clock is told
    // of one: kWaitWallClockWentBack or kWaitWallClockWentForward.
    virtual DWORD WaitOrWallClockStep(HANDLE event, DWORD ms) { return Wait(event, ms); }
};
