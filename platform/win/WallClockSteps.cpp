#include "platform/win/WallClockSteps.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <thread>

#include "platform/win/WinSync.h"

namespace {

constexpr LONGLONG kStepToleranceNs = 1000000;

LONGLONG Read(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return LONGLONG(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The wall clock minus the monotonic clock, from the tightest of a few
// readings: a thread preempted between the two reads would see a false step.
LONGLONG WallMinusMonotonicNs()
{
    LONGLONG best = std::numeric_limits<LONGLONG>::max();
    LONGLONG offset = 0;
    for (int i = 0; i < 5 && best > 20000; ++i) {
        const LONGLONG before = Read(CLOCK_MONOTONIC);
        const LONGLONG wall = Read(CLOCK_REALTIME);
        const LONGLONG after = Read(CLOCK_MONOTONIC);
        if (after - before < best) {
            best = after - before;
            offset = wall - (before + best / 2);
        }
    }
    return offset;
}

} // namespace

thread_local CWallClockSteps::ThreadSlot CWallClockSteps::t_slot;

CWallClockSteps::ThreadSlot::~ThreadSlot()
{
    if (event == nullptr) return;
    CWallClockSteps& steps = Instance();
    {
        std::scoped_lock lock(steps.m_lock);
        std::erase(steps.m_slots, this);
    }
    CloseHandle(event);
}

CWallClockSteps& CWallClockSteps::Instance()
{
    static CWallClockSteps& steps = *new CWallClockSteps; // never destroyed: waiters may outlive main
    return steps;
}

CWallClockSteps::CWallClockSteps()
{
    m_timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (m_timer < 0) return;
    m_available = true;
    std::thread([this] { Watch(); }).detach();
}

bool CWallClockSteps::IsBackStep(LONGLONG beforeNs, LONGLONG afterNs)
{
    return afterNs < beforeNs - kStepToleranceNs;
}

HANDLE CWallClockSteps::ThreadEvent()
{
    if (!m_available) return nullptr;
    if (t_slot.event == nullptr) {
        t_slot.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (t_slot.event == nullptr) return nullptr;
        std::scoped_lock lock(m_lock);
        m_slots.push_back(&t_slot);
    }
    return t_slot.event;
}

bool CWallClockSteps::TakeBackStep()
{
    return t_slot.back.exchange(false);
}

void CWallClockSteps::Watch()
{
    itimerspec never{};
    never.it_value.tv_sec = std::numeric_limits<time_t>::max();
    LONGLONG last = WallMinusMonotonicNs();
    bool stepped = false;
    for (;;) {
        if (!m_available) return;
        // Armed before the clocks are read: a step in between cancels the
        // timer at once and is compared with the last step on the next round.
        if (timerfd_settime(m_timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr) != 0) {
            m_available = false;
            continue;
        }
        if (stepped) {
            const LONGLONG now = WallMinusMonotonicNs();
            const bool back = IsBackStep(last, now);
            last = now;
            std::scoped_lock lock(m_lock);
            for (ThreadSlot* slot : m_slots) {
                if (back) slot->back = true;
                SetEvent(slot->event);
            }
        }
        ULONGLONG expirations = 0;
        const ssize_t got = read(m_timer, &expirations, sizeof expirations);
        stepped = got < 0 && errno == ECANCELED;
        if (got < 0 && !stepped && errno != EINTR) m_available = false;
    }
}
