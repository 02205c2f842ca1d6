// What the counts of threads' running and waiting to run tell: whether a
// process was held back by the processor, and whether the machine is short
// of it, whatever threads begin or end between two readings.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/com/rpc/PeerScheduling.h"

using namespace com::rpc;

namespace {

constexpr int64_t kMs = 1000000;

ProcessorTimes Times(std::vector<ThreadTimes> threads, int runnable = 0)
{
    return ProcessorTimes{std::move(threads), runnable};
}

} // namespace

TEST(PeerScheduling, ThreadsThatBeginOrEndCountOnlyForWhatTheyDidBetweenTheReadings)
{
    const ProcessorTimes before = Times({{10, 100 * kMs, 900 * kMs, 50}, {11, 5 * kMs, 5 * kMs, 10}});
    // Thread 10 ended; 11 ran on; 12 began meanwhile.
    const ProcessorTimes after = Times({{11, 6 * kMs, 7 * kMs, 12}, {12, 1 * kMs, 3 * kMs, 4}});
    const ThreadTimes since = Since(before, after);
    EXPECT_EQ(since.ranNs, 2 * kMs);
    EXPECT_EQ(since.waitedNs, 5 * kMs);
    EXPECT_EQ(since.turns, 6);
    // A tid taken again by a thread with less behind it counts whole.
    const ThreadTimes reused = Since(before, Times({{10, 1 * kMs, 2 * kMs, 3}}));
    EXPECT_EQ(reused.ranNs, 1 * kMs);
    EXPECT_EQ(reused.waitedNs, 2 * kMs);
}

TEST(PeerScheduling, HeldBackOnlyWhileItsThreadsWaitToRun)
{
    const int64_t window = 1000 * kMs;
    const ProcessorTimes start = Times({{10, 0, 0, 0}});
    const struct {
        const char* name;
        ProcessorTimes after;
        bool held;
    } cases[] = {
        {"waited most of the window", Times({{10, 50 * kMs, 600 * kMs, 20}}), true},
        {"runnable now, hardly ran", Times({{10, 10 * kMs, 0, 1}}, 1), true},
        {"asleep", Times({{10, 1 * kMs, 1 * kMs, 5}}), false},
        {"ran its share", Times({{10, 400 * kMs, 500 * kMs, 300}}, 1), false},
        {"the thread that waited ended", Times({{11, 1 * kMs, 1 * kMs, 1}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(HeldBackByProcessor(start, c.after, window), c.held) << c.name;
}

TEST(PeerScheduling, TheMachineIsShortWhenThisProcessWaitsLongForEachTurn)
{
    const ProcessorTimes start = Times({{10, 0, 0, 0}, {11, 0, 0, 0}});
    // Tens of microseconds a turn: processor to spare.
    EXPECT_FALSE(ShortOfProcessor(start, Times({{10, 5 * kMs, kMs / 20 * 100, 100}, {11, kMs, kMs, 20}})));
    // Milliseconds a turn: loaded far beyond its processors.
    EXPECT_TRUE(ShortOfProcessor(start, Times({{10, 5 * kMs, 200 * kMs, 100}, {11, kMs, 30 * kMs, 20}})));
    // No turn at all tells nothing.
    EXPECT_FALSE(ShortOfProcessor(start, start));
    // This process, read for real, on a machine the tests keep busy or not.
    ProcessorTimes self;
    ASSERT_TRUE(ReadProcessorTimes(::getpid(), self));
    EXPECT_FALSE(self.threads.empty());
    EXPECT_TRUE(std::is_sorted(self.threads.begin(), self.threads.end(),
                               [](const ThreadTimes& a, const ThreadTimes& b) { return a.tid < b.tid; }));
}
