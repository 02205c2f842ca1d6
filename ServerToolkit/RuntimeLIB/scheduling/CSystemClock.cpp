/*
 * Reads the system's UTC time and waits on Win32 events, with one kind of wait that also ends when
 * the wall clock is stepped. That wait needs CWallClockSteps to be available and to give an event;
 * otherwise it is a plain wait.
 */
#include "ServerToolkit/RuntimeLIB/scheduling/public/CSystemClock.h"

#include "ServerToolkit/RuntimeLIB/base/NeverDestroyed.h"
#include "platform/win/WallClockSteps.h"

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

DWORD CSystemClock::WallClockLookMs()
{
    return CWallClockSteps::Instance().Available() ? INFINITE : ISchedulerClock::WallClockLookMs();
}

DWORD CSystemClock::WaitOrWallClockStep(HANDLE event, DWORD ms)
{
    CWallClockSteps& steps = CWallClockSteps::Instance();
    const HANDLE step = steps.Available() ? steps.ThreadEvent() : nullptr;
    if (step == nullptr) return Wait(event, ms);
    // Only steps during this wait concern it.
    steps.TakeBackStep();
    ResetEvent(step);
    const HANDLE handles[] = {event, step};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, ms);
    // Index 0 wins when both events are signaled, so a step is then not reported; time-outs and
    // failures pass through here too.
    if (result != WAIT_OBJECT_0 + 1) return result;
    return steps.TakeBackStep() ? kWaitWallClockWentBack : kWaitWallClockWentForward;
}
