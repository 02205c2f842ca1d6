/*
 * Exercises events, semaphores, mutexes, waits, critical sections and interlocked calls, often
 * with a timeout of 0, which tests an object's state without blocking. A successful wait also
 * consumes an auto-reset signal, a semaphore count or a free mutex, so the order of the waits in a
 * test is part of what it checks. Where other threads are needed, StartThread runs a lambda that
 * captures the test's locals by reference; JoinThread must come before those locals go away, and
 * it brings the result back as the exit code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "TestThread.h"
#include "platform/win/Windows.h"

TEST(WinEvent, AutoResetReleasesOneWaitManualResetStaysSet)
{
    // The second argument is manual reset and the third the initial state: autoEvent starts clear
    // and resets itself, manualEvent starts set.
    HANDLE autoEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE manualEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(autoEvent, nullptr);
    ASSERT_NE(manualEvent, nullptr);

    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), DWORD(WAIT_TIMEOUT));
    ASSERT_TRUE(SetEvent(autoEvent));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), DWORD(WAIT_TIMEOUT));

    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manualEvent));
    EXPECT_EQ(WaitForSingleObject(manualEvent, 5), DWORD(WAIT_TIMEOUT));

    // A pulse with nobody waiting leaves the event not signalled.
    ASSERT_TRUE(PulseEvent(manualEvent));
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), DWORD(WAIT_TIMEOUT));

    EXPECT_TRUE(CloseHandle(autoEvent));
    EXPECT_TRUE(CloseHandle(manualEvent));
}

TEST(WinEvent, SetWakesBlockedWaiter)
{
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = StartThread([&] {
        // This only tells that the thread runs; it may not be blocked yet when the event is set.
        // The result is the same, since an auto-reset event stays set until a wait takes it.
        SetEvent(ready);
        return WaitForSingleObject(event, INFINITE);
    });
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(JoinThread(thread), WAIT_OBJECT_0);
    // The waiter consumed the auto-reset signal.
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(event);
    CloseHandle(ready);
}

TEST(WinSemaphore, CountsUpToItsMaximum)
{
    HANDLE sem = CreateSemaphoreA(nullptr, 0, 2, nullptr);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT));

    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(previous, 0);
    ASSERT_TRUE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(previous, 1);

    // Past the maximum: refused, count unchanged, previous untouched.
    previous = -1;
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(previous, -1);

    // Two waits succeed and the third times out, so the refused release left the count at 2.
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT));

    // A release of two that would pass the maximum of two from one is refused whole.
    ASSERT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(sem, 2, nullptr));
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(sem);
}

TEST(WinSemaphore, RejectsBadCounts)
{
    // A maximum of 0, a negative start and a start above the maximum: each breaks the rule that
    // the maximum is positive and the start lies between 0 and it.
    const struct {
        LONG initial, maximum;
    } cases[] = {{0, 0}, {-1, 1}, {3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initial);
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}

TEST(WinMutex, RecursiveAndOwnedByThread)
{
    // TRUE makes the creating thread the owner at once, so after the wait below it holds the mutex
    // twice: two releases succeed and a third fails.
    HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // owner takes it again

    // Another thread can neither take nor release it.
    HANDLE other = StartThread([&] {
        const DWORD wait = WaitForSingleObject(mutex, 0);
        const BOOL released = ReleaseMutex(mutex);
        // The error is read inside the thread because the last error is per thread; an exit code
        // of 1 means that all three conditions held.
        return wait == DWORD(WAIT_TIMEOUT) && !released && GetLastError() == DWORD(ERROR_NOT_OWNER) ? 1u : 0u;
    });
    EXPECT_EQ(JoinThread(other), 1u);

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

    // The lambda releases the mutex itself, since a thread that ends as owner would leave it
    // abandoned.
    other = StartThread([&] { return WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 && ReleaseMutex(mutex); });
    EXPECT_EQ(JoinThread(other), 1u);
    CloseHandle(mutex);
}

TEST(WinMutex, AbandonedWhenOwnerEnds)
{
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    HANDLE owner = StartThread([&] { return WaitForSingleObject(mutex, INFINITE); });
    EXPECT_EQ(JoinThread(owner), WAIT_OBJECT_0);
    // WAIT_ABANDONED still makes the waiter the owner, so the release that follows is valid and
    // needed.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(mutex));
    // Abandonment is reported once.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(WinWait, WaitAllNeedsEveryObjectAndTakesThemTogether)
{
    HANDLE first = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[] = {first, second};

    SetEvent(first);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5), DWORD(WAIT_TIMEOUT));
    // The failed wait-all consumed nothing.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);

    SetEvent(first);
    SetEvent(second);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(second, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(first);
    CloseHandle(second);
}

TEST(WinWait, WaitAnyReportsLowestSignalledIndex)
{
    HANDLE events[3];
    for (HANDLE& e : events) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // The events are set in reverse order to show that the index decides, not the order of
    // signalling. A wait takes one event only, so the next one still finds index 2.
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE e : events) CloseHandle(e);
}

TEST(WinWait, BlockedWaitAllCompletesWhenLastObjectArrives)
{
    HANDLE sem = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiter = StartThread([&] {
        HANDLE both[] = {sem, event};
        SetEvent(ready);
        return WaitForMultipleObjects(2, both, TRUE, INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    // The event alone does not complete the wait. Once the semaphore is released as well, the
    // waiter takes both, which the two timeouts at the end confirm.
    SetEvent(event);
    ReleaseSemaphore(sem, 1, nullptr);
    EXPECT_EQ(JoinThread(waiter), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE h : {sem, event, ready}) CloseHandle(h);
}

// Workers take a counting semaphore and a mutex together, as a worker pool
// does; at no time may two of them hold the mutex or more than the count run.
TEST(WinWait, WaitAllUnderContentionKeepsExclusion)
{
    constexpr int kThreads = 6, kRounds = 300;
    HANDLE sem = CreateSemaphoreA(nullptr, 2, 2, nullptr);
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    long total = 0;
    std::vector<HANDLE> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(StartThread([&] {
            HANDLE both[] = {sem, mutex};
            for (int i = 0; i < kRounds; ++i) {
                if (WaitForMultipleObjects(2, both, TRUE, INFINITE) != WAIT_OBJECT_0) return 0u;
                // fetch_add returns the count before the addition, so anything but 0 means another
                // worker is inside.
                if (inside.fetch_add(1) != 0) overlap = true;
                // total is a plain long and counts right only because the mutex is held here; two
                // workers inside at once could lose an increment.
                ++total;
                // The count is lowered before the mutex is released; otherwise the next worker
                // could enter early and report a false overlap.
                inside.fetch_sub(1);
                ReleaseMutex(mutex);
                ReleaseSemaphore(sem, 1, nullptr);
            }
            return 1u;
        }));
    }
    for (HANDLE t : threads) EXPECT_EQ(JoinThread(t), 1u);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(total, long(kThreads) * kRounds);
    LONG previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous)); // back at its maximum
    CloseHandle(sem);
    CloseHandle(mutex);
}

TEST(WinWait, BadArgumentsFail)
{
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    const HANDLE unknown = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7FFF0));

    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(unknown, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // The event is set, so a wait for it alone would succeed; the failure comes from naming it
    // twice in one wait-all.
    HANDLE twice[] = {event, event};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);

    ASSERT_TRUE(CloseHandle(event));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);

    // A handle of the wrong kind is refused.
    HANDLE sem = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_FALSE(SetEvent(sem));
    EXPECT_FALSE(ReleaseMutex(sem));
    CloseHandle(sem);

    SetLastError(0);
    // A named event is refused with an error; the caller does not silently get an unnamed one.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Global\\Named"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

TEST(WinCriticalSection, RecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EnterCriticalSection(&cs);
    // The owner enters a second time, so it takes two LeaveCriticalSection calls before another
    // thread can get in.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    HANDLE other = StartThread([&] {
        const BOOL got = TryEnterCriticalSection(&cs);
        if (got) LeaveCriticalSection(&cs);
        return DWORD(got);
    });
    EXPECT_EQ(JoinThread(other), 0u);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    other = StartThread([&] {
        const BOOL got = TryEnterCriticalSection(&cs);
        if (got) LeaveCriticalSection(&cs);
        return DWORD(got);
    });
    EXPECT_EQ(JoinThread(other), 1u);
    DeleteCriticalSection(&cs);
}

TEST(WinInterlocked, ReturnValuesFollowWindows)
{
    LONG value = 5;
    // Increment and decrement return the new value, InterlockedExchangeAdd and InterlockedExchange
    // the old one: adding 10 to 5 returns 5 and leaves 15.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 5);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(InterlockedExchange(&value, 1), 15);
    // The arguments are target, new value and expected value. The old value is returned either
    // way, so a swap shows as a result equal to the expected value.
    EXPECT_EQ(InterlockedCompareExchange(&value, 7, 2), 1); // no match: unchanged
    EXPECT_EQ(value, 1);
    EXPECT_EQ(InterlockedCompareExchange(&value, 7, 1), 1);
    EXPECT_EQ(value, 7);

    int a = 0, b = 0;
    PVOID slot = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &b, nullptr), &a);
    EXPECT_EQ(slot, &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &b);
    EXPECT_EQ(slot, nullptr);
}

TEST(WinInterlocked, IncrementsFromManyThreadsAreNotLost)
{
    LONG counter = 0;
    std::vector<HANDLE> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(StartThread([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
            return 0u;
        }));
    // The counter is read only after the threads have ended; 4 threads of 10000 increments must
    // give 40000.
    for (HANDLE t : threads) JoinThread(t);
    EXPECT_EQ(counter, 40000);
}
