#include "ServerToolkit/RuntimeLIB/scheduling/CManualClock.h"

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"

CManualClock::CManualClock(FILETIME start)
    : m_wall(FileTimeToUInt64(start)), m_tick(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

CManualClock::~CManualClock()
{
    CloseHandle(m_tick);
}

FILETIME CManualClock::Now()
{
    std::scoped_lock lock(m_lock);
    return UInt64ToFileTime(m_wall);
}

DWORD CManualClock::Wait(HANDLE event, DWORD ms)
{
    std::unique_lock lock(m_lock);
    const ULONGLONG deadline = ms == INFINITE ? ~0ULL : m_elapsedMs + ms;
    for (;;) {
        if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
        if (m_elapsedMs >= deadline) return WAIT_TIMEOUT;
        ++m_checks;
        m_waiting = true;
        m_waiterArrived.notify_all();
        lock.unlock();
        const HANDLE handles[] = {event, m_tick};
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        lock.lock();
        m_waiting = false;
        if (result == WAIT_OBJECT_0) return WAIT_OBJECT_0;
        if (result != WAIT_OBJECT_0 + 1) return WAIT_FAILED;
    }
}

void CManualClock::Advance(DWORD ms)
{
    std::unique_lock lock(m_lock);
    WaitForIdleWaiter(lock);
    m_wall += ULONGLONG(ms) * 10000;
    m_elapsedMs += ms;
    SetEvent(m_tick);
}

void CManualClock::StepWallClock(LONGLONG deltaMs)
{
    std::unique_lock lock(m_lock);
    WaitForIdleWaiter(lock);
    m_wall += static_cast<ULONGLONG>(deltaMs * 10000);
}

// Wakes the waiter and waits until it has looked at its event again and
// blocked: every signal given before this call has then been seen, and the
// waiter's time-out was computed from the time before the step.
void CManualClock::WaitForIdleWaiter(std::unique_lock<std::mutex>& lock)
{
    const ULONGLONG checks = m_checks;
    SetEvent(m_tick);
    m_waiterArrived.wait(lock, [&] { return m_waiting && m_checks > checks; });
}
