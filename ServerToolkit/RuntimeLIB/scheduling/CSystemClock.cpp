#include "ServerToolkit/RuntimeLIB/scheduling/CSystemClock.h"

CSystemClock& CSystemClock::Instance()
{
    // Never destroyed: scheduler threads may still wait on it while the
    // process ends.
    static CSystemClock& clock = *new CSystemClock;
    return clock;
}

FILETIME CSystemClock::Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

DWORD CSystemClock::Wait(HANDLE event, DWORD ms)
{
    return WaitForSingleObject(event, ms);
}
