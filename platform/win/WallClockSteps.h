// Backward steps of the wall clock, told by the kernel instead of looked for:
// one process-wide thread sleeps on a timer of the wall clock that the
// kernel cancels whenever the clock is set. It then compares the wall clock
// against the monotonic clock and, when the wall clock went back, sets the
// step event of every thread that asked for one. Nothing wakes between
// steps. Started at first use and never destroyed; thread-safe.
//
// Each thread that asks gets an auto-reset event, set at every step, and a
// flag, raised at a backward one.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/win/WinTypes.h"

class CWallClockSteps {
public:
    static CWallClockSteps& Instance();

    // False when the kernel cannot tell of steps (or stopped telling):
    // callers look at the clock themselves then.
    bool Available() const { return m_available; }
    // The calling thread's auto-reset event, set at each step of the wall
    // clock; closed when the thread ends. nullptr when not available.
    HANDLE ThreadEvent();
    // Whether the wall clock went back since the calling thread last asked.
    bool TakeBackStep();

    // Whether the wall clock minus the monotonic clock, in ns, moving from
    // before to after is a backward step rather than the jitter of reading
    // two clocks.
    static bool IsBackStep(LONGLONG beforeNs, LONGLONG afterNs);

private:
    struct ThreadSlot {
        HANDLE event = nullptr;
        std::atomic<bool> back{false};
        ~ThreadSlot();
    };
    static thread_local ThreadSlot t_slot;

    CWallClockSteps();
    void Watch();

    int m_timer = -1;
    std::atomic<bool> m_available{false};
    std::mutex m_lock; // guards m_slots
    std::vector<ThreadSlot*> m_slots;
};
