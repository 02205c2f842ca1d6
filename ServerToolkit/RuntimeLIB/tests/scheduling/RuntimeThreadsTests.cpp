#include <gtest/gtest.h>

#include <atomic>

#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"

namespace {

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
