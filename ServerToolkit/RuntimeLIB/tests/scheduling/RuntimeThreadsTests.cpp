#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"

namespace {

// A thread that has ended is joined when the next one starts: a runtime that
// starts one after another, over a long life, keeps no stack of those that
// ended (each keeps two mappings of its own until it is joined; a joined
// one's stack is used again).
TEST(RuntimeThreads, AnEndedThreadIsJoinedWhenTheNextStarts)
{
    auto mappings = [] {
        std::ifstream maps("/proc/self/maps");
        return std::count(std::istreambuf_iterator<char>(maps), {}, '\n');
    };
    constexpr int kThreads = 200;
    const auto before = mappings();
    for (int i = 0; i < kThreads; ++i) {
        std::atomic<bool> done{false};
        StartRuntimeThread([&done] { done = true; });
        while (!done) std::this_thread::yield();
    }
    EXPECT_LT(mappings() - before, kThreads);
    while (JoinEndedRuntimeThreads() != 0) std::this_thread::yield();
}

// Ending cuts a long wait short and joins every thread, also one that a
// runtime thread starts while the threads are being ended; nothing is left
// to join afterwards. (A broken end would wait ten minutes and time out.)
TEST(RuntimeThreads, EndingCutsWaitsShortAndJoinsEveryThread)
{
    constexpr DWORD kTenMinutes = 600000;
    std::atomic<int> finished{0};
    StartRuntimeThread([&finished] {
        WaitOnRuntimeThread(kTenMinutes);
        StartRuntimeThread([&finished] {
            WaitOnRuntimeThread(kTenMinutes);
            ++finished;
        });
        ++finished;
    });
    EndRuntimeThreads();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(JoinEndedRuntimeThreads(), 0u);
}

} // namespace
