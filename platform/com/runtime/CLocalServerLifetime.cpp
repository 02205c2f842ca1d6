/*
 * Two triggers, a falling lock count and a periodic timer thread, lead to one attempt to end the
 * server. That attempt suspends the class objects while the count is 0, then calls the end
 * callback. Start comes first, since Unlocked does nothing until then.
 */
#include "platform/com/runtime/CLocalServerLifetime.h"

#include "platform/com/ComProcessHooks.h"

namespace com {

CLocalServerLifetime::CLocalServerLifetime(std::function<LONG()> lockCount, std::function<void()> end)
    : m_lockCount(std::move(lockCount)), m_end(std::move(end))
{
}

CLocalServerLifetime::~CLocalServerLifetime()
{
    Stop();
}

void CLocalServerLifetime::Start(std::chrono::milliseconds idleBound)
{
    Stop();
    {
        std::scoped_lock lock(m_lock);
        m_started = true;
        m_ended = false;
    }
    m_timer = std::jthread([this, idleBound](std::stop_token stop) {
        while (!Ended()) {
            std::unique_lock lock(m_lock);
            if (m_wake.wait_for(lock, stop, idleBound, [] { return false; }) || stop.stop_requested()) return;
            lock.unlock();
            TryEnd();
        }
    });
}

void CLocalServerLifetime::Stop()
{
    {
        std::scoped_lock lock(m_lock);
        m_started = false;
    }
    // Joined outside m_lock, because the timer thread takes that lock on each round.
    if (m_timer.joinable()) {
        m_timer.request_stop();
        m_timer.join();
    }
}

void CLocalServerLifetime::Unlocked()
{
    {
        std::scoped_lock lock(m_lock);
        if (!m_started) return;
    }
    TryEnd();
}

void CLocalServerLifetime::TryEnd()
{
    if (Ended()) return;
    if (!SuspendClassObjectsIfIdle([this] { return m_lockCount() == 0; })) return;
    // The timer and Unlocked can both get this far; the exchange lets just one call m_end.
    if (!m_ended.exchange(true)) m_end();
}

} // namespace com
