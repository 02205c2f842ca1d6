#include <gtest/gtest.h>

#include <thread>

#include "platform/win/WallClockSteps.h"
#include "platform/win/WinSync.h"

TEST(WallClockSteps, OnlyAWallClockGoneBackIsAStep)
{
    struct Case {
        LONGLONG beforeNs;
        LONGLONG afterNs;
        bool back;
    };
    const Case cases[] = {
        {5'000'000'000, 5'000'000'000, false},     // no change
        {5'000'000'000, 5'000'050'000, false},     // jitter of the readings
        {5'000'000'000, 4'999'950'000, false},     // jitter the other way
        {5'000'000'000, 3'605'000'000'000, false}, // set forward an hour
        {5'000'000'000, 4'990'000'000, true},      // set back 10 ms
        {3'605'000'000'000, 5'000'000'000, true},  // set back an hour
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWallClockSteps::IsBackStep(c.beforeNs, c.afterNs), c.back) << c.beforeNs << " -> " << c.afterNs;
}

// Each thread has an event of its own, set by a step only.
TEST(WallClockSteps, ThreadsHaveTheirOwnQuietEvent)
{
    CWallClockSteps& steps = CWallClockSteps::Instance();
    ASSERT_TRUE(steps.Available());
    const HANDLE mine = steps.ThreadEvent();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(steps.ThreadEvent(), mine);
    HANDLE other = nullptr;
    std::thread([&] { other = steps.ThreadEvent(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
}
