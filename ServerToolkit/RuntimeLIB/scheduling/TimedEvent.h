// The timed events of the schedulers: a process-wide table of 20 slots,
// numbered 1 to 20, each an auto-reset event with a due time that can be
// armed. A wait on a slot ends when the due time is reached on the slot's
// clock. A slot number outside 1 to 20 makes every operation answer 0.
//
// Any thread may arm or signal a slot; one thread waits on it.
#pragma once

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"

inline constexpr DWORD kTimedEventSlots = 20;
// TimedEvent::Wait: the wall clock went backwards during the wait.
inline constexpr DWORD kWaitClockWentBack = kWaitWallClockWentBack;

// Claims a free slot with a new event (manualReset as given) and the clock its
// due times are read on; 0 when every slot is taken or the event cannot be
// made. Security attributes and name are not used.
DWORD OsCreateTimedEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name, ISchedulerClock& clock);
// Arms the slot with a due time and wakes its waiter. Periodic arming and
// completion routines are not supported: 0 unless period, routine, argument
// and resume are all 0.
BOOL OsArmTimedEvent(DWORD slot, const FILETIME* due, LONG period, void* routine, void* argument, BOOL resume);
// Disarms the slot and wakes its waiter.
BOOL OsSignalTimedEvent(DWORD slot);
// Waits up to ms: 0 when the armed due time was reached (the slot is then
// disarmed), WAIT_TIMEOUT when ms passed, kWaitWallClockWentBack or
// kWaitWallClockWentForward when the slot's clock was told of a step of the
// wall clock, WAIT_FAILED when the wait failed.
DWORD OsWaitTimedEvent(DWORD slot, DWORD ms);
// Waits, without limit, while the slot is not armed: WAIT_OBJECT_0 once it
// was armed or signalled (at once when armed already), WAIT_FAILED when the
// wait failed.
DWORD OsWaitTimedEventUnarmed(DWORD slot);
BOOL OsCloseTimedEvent(DWORD slot);

// One slot of the table, closed by Close or by the destructor.
class TimedEvent {
public:
    TimedEvent() = default;
    ~TimedEvent() { Close(); }
    TimedEvent(const TimedEvent&) = delete;
    TimedEvent& operator=(const TimedEvent&) = delete;

    bool Create(ISchedulerClock& clock);
    bool SetDueTime(const FILETIME& due);
    bool Signal();
    void Close();
    DWORD WaitOnce(DWORD ms);
    // Whether a due time is armed.
    bool Armed() const;
    // As OsWaitTimedEvent, and kWaitClockWentBack at a backward jump of the
    // wall clock: seen by the clock's wait where the system tells of steps,
    // else by looking at the clock every 100 ms. While the slot is not armed a wait
    // without limit watches no clock: nothing is due that a jump could move,
    // so an idle scheduler's thread sleeps until a due time is armed or the
    // slot is signalled.
    DWORD Wait(DWORD ms);

private:
    DWORD m_slot = 0;
    ISchedulerClock* m_clock = nullptr;
};
