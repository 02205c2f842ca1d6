// The system's clock: GetSystemTimeAsFileTime and WaitForSingleObject.
// Stateless, thread-safe; one process-wide instance.
#pragma once

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"

class CSystemClock : public ISchedulerClock {
public:
    static CSystemClock& Instance();

    FILETIME Now() override;
    DWORD Wait(HANDLE event, DWORD ms) override;
};
