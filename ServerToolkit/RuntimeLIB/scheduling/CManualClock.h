// A clock that moves only when told: for tests of timing rules without real
// waiting.
//
// Time moves only while the one thread that waits on this clock (a
// scheduler's thread) is blocked in Wait with nothing signalled to it, so
// that thread never misses a step: Advance and StepWallClock first wait
// until it is there. Wait returns when its event is signalled or when
// Advance has moved elapsed time past its time-out. A step blocks while the
// waiter is busy elsewhere (for example waiting for a free worker).
// Thread-safe; serves one waiting thread at a time.
#pragma once

#include <condition_variable>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"

class CManualClock : public ISchedulerClock {
public:
    explicit CManualClock(FILETIME start);
    ~CManualClock() override;
    CManualClock(const CManualClock&) = delete;
    CManualClock& operator=(const CManualClock&) = delete;

    FILETIME Now() override;
    DWORD Wait(HANDLE event, DWORD ms) override;

    // Moves wall clock and elapsed time forward by ms and wakes the waiter.
    void Advance(DWORD ms);
    // Moves only the wall clock by deltaMs (negative: backwards), as a change
    // of the system time does: the waiter's time-out runs on.
    void StepWallClock(LONGLONG deltaMs);

private:
    void WaitForIdleWaiter(std::unique_lock<std::mutex>& lock);

    std::mutex m_lock;
    std::condition_variable m_waiterArrived;
    ULONGLONG m_wall; // 100-ns units
    ULONGLONG m_elapsedMs = 0;
    bool m_waiting = false; // a thread is blocked in Wait
    ULONGLONG m_checks = 0; // times the waiter found nothing and blocked
    HANDLE m_tick;          // auto-reset: time moved, or the waiter is to look again
};
