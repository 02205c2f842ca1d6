// The live and total instance counts of one class of the runtime, read by
// counter id through the component. Relaxed atomics: the counts are
// statistics, changed from any thread.
#pragma once

#include <atomic>

#include "platform/win/WinTypes.h"

class CInstanceCounter {
public:
    constexpr CInstanceCounter() = default;
    CInstanceCounter(const CInstanceCounter&) = delete;
    CInstanceCounter& operator=(const CInstanceCounter&) = delete;

    // One more object: live and total count + 1.
    void Construct()
    {
        m_live.fetch_add(1, std::memory_order_relaxed);
        m_total.fetch_add(1, std::memory_order_relaxed);
    }
    // One object less: live count - 1; the total never goes down.
    void Destruct() { m_live.fetch_sub(1, std::memory_order_relaxed); }

    LONG Live() const { return m_live.load(std::memory_order_relaxed); }
    LONG Total() const { return m_total.load(std::memory_order_relaxed); }

private:
    std::atomic<LONG> m_live{0};
    std::atomic<LONG> m_total{0};
};
