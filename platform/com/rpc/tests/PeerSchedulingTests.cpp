// What the counts of threads' running and waiting to run tell: whether the
// machine is short of processor, whatever threads begin or end between two
// readings.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/rpc/PeerScheduling.h"

using namespace com::rpc;

namespace {

constexpr int64_t kMs = 1000000;

} // namespace

TEST(PeerScheduling, ThreadsThatBeginOrEndCountOnlyForWhatTheyDidBetweenTheReadings)
{
    const std::vector<ThreadTimes> before{{10, 100 * kMs, 900 * kMs, 50}, {11, 5 * kMs, 5 * kMs, 10}};
    // Thread 10 ended; 11 ran on; 12 began meanwhile.
    const ThreadTimes since = Since(before, {{11, 6 * kMs, 7 * kMs, 12}, {12, 1 * kMs, 3 * kMs, 4}});
    EXPECT_EQ(since.ranNs, 2 * kMs);
    EXPECT_EQ(since.waitedNs, 5 * kMs);
    EXPECT_EQ(since.turns, 6);
    // A tid taken again by a thread with less behind it counts whole.
    const ThreadTimes reused = Since(before, {{10, 1 * kMs, 2 * kMs, 3}});
    EXPECT_EQ(reused.ranNs, 1 * kMs);
    EXPECT_EQ(reused.waitedNs, 2 * kMs);
}

TEST(PeerScheduling, TheMachineIsShortWhenThisProcessWaitsLongForEachTurn)
{
    // Tens of microseconds a turn: processor to spare.
    EXPECT_FALSE(ShortOfProcessor(6.0 * kMs, 120));
    // Milliseconds a turn: loaded far beyond its processors.
    EXPECT_TRUE(ShortOfProcessor(230.0 * kMs, 120));
    // No turn at all tells nothing.
    EXPECT_FALSE(ShortOfProcessor(0, 0));
    // Processors idle for less than a 64th of their time are short too.
    EXPECT_FALSE(NoProcessorIdle(700, 800));
    EXPECT_TRUE(NoProcessorIdle(10, 800));
    EXPECT_FALSE(NoProcessorIdle(0, 0));
    ProcessorTicks ticks;
    ASSERT_TRUE(ReadProcessorTicks(ticks));
    EXPECT_LE(ticks.idle, ticks.total);
    EXPECT_GT(ticks.total, 0u);
    // This process, read for real: its first threads by tid, or all of them.
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!done.load()) ::usleep(1000);
        });
    std::vector<ThreadTimes> some, all;
    const bool read = ReadThreadTimes(::getpid(), some, 2) && ReadThreadTimes(::getpid(), all);
    done = true;
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(some.size(), 2u);
    EXPECT_GE(all.size(), 5u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const ThreadTimes& a, const ThreadTimes& b) { return a.tid < b.tid; }));
}
