#include "ServerToolkit/RuntimeLIB/scheduling/public/CSystemClock.h"

#include "ServerToolkit/RuntimeLIB/base/NeverDestroyed.h"

CSystemClock& CSystemClock::Instance()
{
    // Never destroyed: scheduler threads may still wait on it while the
    // process ends.
    static CNeverDestroyed<CSystemClock> clock;
    return clock.Get();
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
