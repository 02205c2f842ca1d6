/*
 * Offers one shared clock, built on first use, that reads the UTC system time and waits on
 * handles.
 */
#include "ServerToolkit/RuntimeLIB/CSystemClock.h"

CSystemClock& CSystemClock::Instance()
{
    static CSystemClock clock;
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
