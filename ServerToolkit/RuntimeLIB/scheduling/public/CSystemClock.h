// The system's clock: GetSystemTimeAsFileTime and WaitForSingleObject; the
// kernel tells its waits of backward steps of the wall clock.
// Stateless, thread-safe; one process-wide instance.
#pragma once

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"

class CSystemClock : public ISchedulerClock {
public:
    static CSystemClock& Instance();

    FILETIME Now() override;
    DWORD Wait(HANDLE event, DWORD ms) override;
    DWORD WallClockLookMs() override;
    DWORD WaitOrWallClockStep(HANDLE event, DWORD ms) override;
};
