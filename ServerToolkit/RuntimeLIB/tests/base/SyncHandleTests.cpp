/*
 * Exercises the wrappers for events, semaphores and mutexes through real waits, nearly all with a
 * zero timeout so that a wait reports the state at once. A wait is not a plain query: success can
 * consume a signal, take a count or gain ownership, which is why the order of the checks matters.
 * Handles are closed explicitly, since a wrapper does not close its handle when destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ServerToolkit/RuntimeLIB/base/SyncHandle.h"

TEST(SyncEvent, ManualResetStaysSetAndAutoResetIsConsumed)
{
    SyncEvent manual, automatic;
    ASSERT_TRUE(manual.Create(TRUE));
    ASSERT_TRUE(automatic.Create(FALSE));
    EXPECT_FALSE(manual.IsSignaled());
    manual.Set();
    automatic.Set();
    EXPECT_TRUE(manual.IsSignaled());
    EXPECT_TRUE(manual.IsSignaled());
    // Asking is itself a wait, so the first true answer resets the automatic event and the second
    // answer is false.
    EXPECT_TRUE(automatic.IsSignaled());
    EXPECT_FALSE(automatic.IsSignaled());
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), DWORD(WAIT_TIMEOUT));
    manual.Close();
    automatic.Close();
    EXPECT_EQ(manual.Handle(), nullptr);
}

TEST(SyncSemaphore, CountsUpToItsMaximum)
{
    SyncSemaphore semaphore;
    // The argument is the maximum; the count starts at zero, so the first wait times out.
    ASSERT_TRUE(semaphore.Create(1));
    EXPECT_EQ(semaphore.Wait(0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(semaphore.Release(1));
    EXPECT_FALSE(semaphore.Release(1)); // past the maximum: refused, count unchanged
    EXPECT_EQ(semaphore.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(semaphore.Wait(0), DWORD(WAIT_TIMEOUT));
    semaphore.Close();

    SyncSemaphore counted;
    // The count starts at 2 with a maximum of 3. Releasing 2 would give 4 and is refused as a
    // whole, not cut to 3, so exactly two waits succeed.
    ASSERT_TRUE(counted.CreateWithCount(2, 3));
    EXPECT_FALSE(counted.Release(2));
    EXPECT_EQ(counted.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(counted.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(counted.Wait(0), DWORD(WAIT_TIMEOUT));
    counted.Close();
}

TEST(SyncHandles, WaitAllTakesBothHandlesTogether)
{
    SyncEvent event;
    SyncSemaphore semaphore;
    ASSERT_TRUE(event.Create(TRUE));
    ASSERT_TRUE(semaphore.Create(1));
    const HANDLE both[] = {event.Handle(), semaphore.Handle()};
    event.Set();
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(event.IsSignaled()); // nothing was taken
    semaphore.Release(1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(semaphore.Wait(0), DWORD(WAIT_TIMEOUT)); // taken by the wait
    EXPECT_TRUE(event.IsSignaled());                   // manual reset: still set
    event.Close();
    semaphore.Close();
}

TEST(SyncMutex, OwnedUntilReleased)
{
    SyncMutex mutex;
    ASSERT_TRUE(mutex.Create(TRUE));
    DWORD whileOwned = 0, afterRelease = 0;
    // The wait has to run on another thread, because a mutex lets its owner in again.
    std::thread([&] { whileOwned = mutex.Wait(0); }).join();
    EXPECT_TRUE(mutex.Release());
    std::thread([&] {
        afterRelease = mutex.Wait(0);
        // A thread that ended while still owning the mutex would leave it abandoned.
        mutex.Release();
    }).join();
    EXPECT_EQ(whileOwned, DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(afterRelease, WAIT_OBJECT_0);
    mutex.Close();
}

TEST(SyncHandles, DestroyingAWrapperLeavesItsHandleOpen)
{
    HANDLE handle = nullptr;
    {
        SyncEvent event;
        ASSERT_TRUE(event.Create(TRUE));
        handle = event.Handle();
    }
    EXPECT_TRUE(SetEvent(handle));
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
    // The event is still open here, and this raw handle is the last way to close it.
    EXPECT_TRUE(CloseHandle(handle));
}
