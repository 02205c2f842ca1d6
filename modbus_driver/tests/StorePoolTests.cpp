// The store pool: every part of a run runs once, on the caller and the
// helpers, and a run returns only when all its parts are done, also while
// other callers share the helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "modbus_driver/scanning/CModbusStorePool.h"

using modbus::CModbusStorePool;

TEST(StorePool, EveryPartRunsOnceBeforeRunReturns)
{
    const struct {
        std::size_t helpers, callers, parts;
    } cases[] = {
        {0, 1, 5}, // no helper: the caller runs every part
        {3, 1, 1}, // one part: nothing to share
        {3, 1, 4},
        {2, 4, 64}, // more callers and parts than helpers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.helpers << " helpers, " << c.callers << " callers, " << c.parts
                                        << " parts");
        CModbusStorePool pool(c.helpers);
        EXPECT_EQ(pool.Helpers(), c.helpers);
        std::vector<std::thread> callers;
        std::vector<std::vector<std::atomic<int>>> runs(c.callers);
        std::vector<char> allDone(c.callers, 0); // one byte each: written by its own caller
        for (std::size_t k = 0; k < c.callers; ++k) {
            runs[k] = std::vector<std::atomic<int>>(c.parts);
            callers.emplace_back([&, k] {
                std::atomic<std::size_t> finished{0};
                pool.Run(c.parts, [&](std::size_t part) {
                    ++runs[k][part];
                    ++finished;
                });
                allDone[k] = finished == c.parts;
            });
        }
        for (auto& caller : callers) caller.join();
        for (std::size_t k = 0; k < c.callers; ++k) {
            EXPECT_TRUE(allDone[k]);
            for (const auto& count : runs[k]) EXPECT_EQ(count, 1);
        }
    }
}

// Helpers idle past the bound end, and the next run starts them again: two
// parts that each wait for the other can only finish on two threads.
TEST(StorePool, IdleHelpersEndAndComeBackForTheNextRun)
{
    CModbusStorePool pool(2, std::chrono::milliseconds(20));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.Running() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(pool.Running(), 0u);

    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    std::atomic<int> metTogether{0};
    pool.Run(2, [&](std::size_t) {
        std::unique_lock guard(lock);
        ++running;
        changed.notify_all();
        if (changed.wait_for(guard, std::chrono::seconds(10), [&] { return running == 2; })) ++metTogether;
    });
    EXPECT_EQ(metTogether, 2);
}
