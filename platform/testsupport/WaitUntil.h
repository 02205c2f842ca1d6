// Bounded waits of tests: a test waits for what other threads or processes
// bring about, never for a time, and gives up only past a bound that a
// passing test never reaches.
#pragma once

#include <chrono>
#include <thread>

namespace test {

// Upper bound for waits on other threads; reached only when a test fails.
inline constexpr auto kPatience = std::chrono::seconds(10);

// True once condition() holds, which other threads bring about; checked
// again each time this thread is scheduled. False after patience.
template <class Condition> bool WaitUntil(Condition condition, std::chrono::steady_clock::duration patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace test
