// The time a scheduler runs on: the wall clock for due times, and timed waits
// measured in elapsed time. The system clock serves the runtime; tests use
// CManualClock to move time by hand.
#pragma once

#include "platform/win/Windows.h"

struct ISchedulerClock {
    virtual ~ISchedulerClock() = default;
    // The wall clock as a UTC FILETIME. It may jump, also backwards.
    virtual FILETIME Now() = 0;
    // Waits for the event for at most ms milliseconds of elapsed time
    // (INFINITE: no limit), unaffected by jumps of the wall clock. Results as
    // WaitForSingleObject: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    virtual DWORD Wait(HANDLE event, DWORD ms) = 0;
};
