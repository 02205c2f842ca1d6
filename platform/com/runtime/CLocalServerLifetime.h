// When a local server started for activation ends: as soon as no object and
// no lock of it is left (its module's lock count is 0) and no activation
// from another process is under way, and at the latest one idle bound after
// it last became idle (so a server whose first client never came ends too).
// Its class objects are suspended before the server is told to end: an
// activation that comes later goes to another server, and no client meets
// one that is leaving.
//
// Threads: Unlocked runs on any thread (the module's Unlock); a timer thread
// of its own looks again every idle bound. m_lock guards m_started; `end`
// is called once per Start, on either.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/win/WinTypes.h"

namespace com {

class CLocalServerLifetime {
public:
    // lockCount: the module's lock count. end: tells the server to end
    // (posts WM_QUIT to its run loop).
    CLocalServerLifetime(std::function<LONG()> lockCount, std::function<void()> end);
    ~CLocalServerLifetime();
    CLocalServerLifetime(const CLocalServerLifetime&) = delete;
    CLocalServerLifetime& operator=(const CLocalServerLifetime&) = delete;

    // The class objects are registered: the rule applies from now on, until
    // Stop (the run loop has ended).
    void Start(std::chrono::milliseconds idleBound);
    void Stop();
    // The lock count fell to 0.
    void Unlocked();
    // Whether the server was told to end.
    bool Ended() const { return m_ended.load(); }

private:
    void TryEnd();

    std::function<LONG()> m_lockCount;
    std::function<void()> m_end;
    std::atomic<bool> m_ended{false};
    std::mutex m_lock;
    std::condition_variable_any m_wake;
    bool m_started = false;
    std::jthread m_timer;
};

} // namespace com
