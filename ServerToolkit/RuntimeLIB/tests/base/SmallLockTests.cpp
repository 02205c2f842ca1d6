#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/base/public/CSmallLock.h"

// Threads contending for the lock, some entering it twice: no two are ever
// inside at once, and every one gets through (a lost wake-up hangs here).
TEST(SmallLock, ContendingThreadsTakeTurnsAndAllGetThrough)
{
    CSmallLock lock;
    constexpr int kThreads = 6, kRounds = 20000;
    long counter = 0; // plain: a missed exclusion is a data race
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::scoped_lock outer(lock);
                if (inside.fetch_add(1) != 0) overlapped = true;
                if ((i + t) % 3 == 0) {
                    std::scoped_lock inner(lock);
                    ++counter;
                } else {
                    ++counter;
                }
                inside.fetch_sub(1);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

// A holder that entered twice keeps the lock until it has left twice.
TEST(SmallLock, AReentrantHolderKeepsItUntilItsLastUnlock)
{
    CSmallLock lock;
    lock.lock();
    lock.lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        std::scoped_lock held(lock);
        taken = true;
    });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);
    lock.unlock();
    other.join();
    EXPECT_TRUE(taken);
}
