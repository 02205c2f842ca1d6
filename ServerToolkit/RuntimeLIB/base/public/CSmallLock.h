// CSmallLock: a re-entrant lock of twelve bytes for the objects the runtime
// makes by the hundred thousand (tags, items), where a pthread mutex with
// its owner and depth would take four times the room. Uncontended, entering
// and leaving are one atomic operation each; a waiter sleeps on a futex.
// Meets BasicLockable: use it with std::scoped_lock.
#pragma once

#include <atomic>
#include <cstdint>

class CSmallLock {
public:
    CSmallLock() = default;
    CSmallLock(const CSmallLock&) = delete;
    CSmallLock& operator=(const CSmallLock&) = delete;

    void lock()
    {
        const std::uint32_t self = ThreadId();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        std::uint32_t expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            Wait(expected);
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    void unlock()
    {
        if (--m_depth != 0) return;
        m_owner.store(0, std::memory_order_relaxed);
        if (m_state.exchange(kFree, std::memory_order_release) == kContended) Wake();
    }

private:
    static constexpr std::uint32_t kFree = 0, kHeld = 1, kContended = 2;

    // This thread's id, never 0.
    static std::uint32_t ThreadId();
    // Sleeps until the lock is taken by this thread; state was last seen.
    void Wait(std::uint32_t state);
    void Wake();

    std::atomic<std::uint32_t> m_state{kFree};
    std::atomic<std::uint32_t> m_owner{0};
    std::uint32_t m_depth = 0; // the owner's alone
};
