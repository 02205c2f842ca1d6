/*
 * Exercises the Win32 thread and message-queue calls on a POSIX host. The thread tests hold a
 * worker on a manual-reset event while they inspect it, then release it and wait for its end.
 * Process exit is tried in a forked child, which reports back through a pipe and its exit status.
 * The queue tests post to their own thread or a worker and check order, filters, WM_QUIT, waits
 * and error results.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestThread.h"
#include "platform/win/Windows.h"

TEST(WinThread, HandleSignalledAtEndWithExitCode)
{
    // Manual-reset and unsignalled: the worker cannot end before SetEvent, so the STILL_ACTIVE and
    // WAIT_TIMEOUT checks below do not race with it.
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    DWORD seenId = 0;
    HANDLE thread = StartThread(
        [&] {
            // Written by the worker and read by the test after the wait on its handle, which
            // orders the two accesses.
            seenId = GetCurrentThreadId();
            WaitForSingleObject(go, INFINITE);
            return 42u;
        },
        &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(thread), id);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), DWORD(WAIT_TIMEOUT));

    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signalled
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seenId, id);
    CloseHandle(thread);
    CloseHandle(go);
    EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
}

// A global whose destructor must never run while a thread still uses it.
struct CWatchedGlobal {
    // _Exit ends the process at once with 99, which the parent can tell from the expected 7 and
    // from 1.
    ~CWatchedGlobal() { std::_Exit(99); }
};

TEST(WinThread, ExitProcessEndsThreadsBeforeGlobals)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A static local is built when control reaches it, so its destructor is registered in the
        // child and not in the test runner.
        static CWatchedGlobal watched;
        dup2(pipeFds[1], STDOUT_FILENO);
        HANDLE busy = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                // Still running when ExitProcess is called, so the thread has to be dealt with
                // before static destructors run.
                for (;;) Sleep(1);
            },
            nullptr, 0, nullptr);
        std::printf("flushed"); // buffered: a pipe is not a terminal
        // 7 means the thread was created, 1 that it was not. The text still sits in the stdio
        // buffer here and must be flushed on the way out.
        ExitProcess(busy ? 7 : 1);
    }
    // With its own write end open, the parent would never see end of file and would hang in read
    // if the child wrote nothing.
    close(pipeFds[1]);
    char text[16] = {};
    // One byte stays zero as the terminator. A failed read gives -1, which the last check turns
    // into an empty string.
    const ssize_t got = read(pipeFds[0], text, sizeof text - 1);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(std::string(text, got > 0 ? size_t(got) : 0), "flushed");
}

TEST(WinThread, PriorityIsKeptAndRangeChecked)
{
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = StartThread([&] { return WaitForSingleObject(go, INFINITE); });
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST)); // kept even when not granted
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    // 7 lies between the highest ordinary level, 2, and time-critical, 15, and names no level.
    EXPECT_FALSE(SetThreadPriority(thread, 7));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetEvent(go);
    JoinThread(thread);

    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    // A made-up handle value: the failure comes back as a special priority value, not as FALSE.
    EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7FFF0))),
              THREAD_PRIORITY_ERROR_RETURN);
}

TEST(WinMessageQueue, OrderFilterAndQuitOnOwnThread)
{
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)); // makes the queue
    const DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessage(self, WM_APP + 1, 10, 100));
    ASSERT_TRUE(PostThreadMessage(self, WM_USER + 5, 20, 200));
    PostQuitMessage(3);
    ASSERT_TRUE(PostThreadMessage(self, WM_APP + 2, 30, 300)); // still ahead of WM_QUIT

    // PM_NOREMOVE leaves the message in place.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, UINT(WM_APP + 1));
    // A filter picks the first message inside it.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
    // WM_APP + 1 was posted first but lies outside the filter, so the second message is taken out
    // ahead of it.
    EXPECT_EQ(msg.message, UINT(WM_USER + 5));
    EXPECT_EQ(msg.wParam, WPARAM(20));
    EXPECT_EQ(msg.lParam, LPARAM(200));

    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, UINT(WM_APP + 1));
    EXPECT_EQ(msg.hwnd, nullptr);
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, UINT(WM_APP + 2));
    // FALSE marks WM_QUIT; the code given to PostQuitMessage arrives in wParam.
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, WPARAM(3));
    // WM_QUIT is taken once.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(WinMessageQueue, LoopOnAnotherThreadSeesPostsInOrder)
{
    std::vector<WPARAM> seen;
    DWORD id = 0;
    HANDLE loop = StartThread(
        [&] {
            MSG msg;
            BOOL r;
            // GetMessage gives 0 for WM_QUIT and -1 on error. Both end the loop, and the return
            // below tells them apart: the quit code, or 0xFFFF.
            while ((r = GetMessage(&msg, nullptr, 0, 0)) > 0) {
                seen.push_back(msg.wParam);
                // The closing post carries 77, which travels through WM_QUIT to become the
                // thread's exit code.
                if (msg.message == WM_APP + 1) PostQuitMessage(int(msg.wParam));
            }
            return r == 0 ? DWORD(msg.wParam) : 0xFFFFu;
        },
        &id);
    ASSERT_NE(loop, nullptr);
    // The queue exists as soon as CreateThread returns.
    for (WPARAM i = 1; i <= 100; ++i) ASSERT_TRUE(PostThreadMessage(id, WM_APP, i, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_APP + 1, 77, 0));
    EXPECT_EQ(JoinThread(loop), 77u);
    // 100 numbered posts and the closing one; WM_QUIT ends the loop before it could be recorded.
    ASSERT_EQ(seen.size(), 101u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i + 1);

    // The queue went with the thread.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(id, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
}

TEST(WinMessageQueue, MsgWaitWakesOnHandleOrMessage)
{
    MSG msg;
    // Messages left by an earlier test on this thread would wake the waits below.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));

    // A message posted from another thread wakes the wait and stays queued.
    const DWORD self = GetCurrentThreadId();
    HANDLE poster = StartThread([&] { return DWORD(PostThreadMessage(self, WM_APP, 1, 0)); });
    // With one handle, index 0 stands for the handle and index 1, the handle count, for message
    // input.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(JoinThread(poster), 1u);
    // A mask without posted messages ignores it.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_KEY), DWORD(WAIT_TIMEOUT));
    // Taken out so that the next wait can be ended by the event alone.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));

    SetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    // Without handles the call just polls the queue, which is empty again.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));
    CloseHandle(event);
}

TEST(WinMessageQueue, BadArguments)
{
    MSG msg;
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    int window = 0;
    // The address of an int is no window. The error result is -1, distinct from the FALSE of
    // WM_QUIT.
    EXPECT_EQ(GetMessage(&msg, reinterpret_cast<HWND>(&window), 0, 0), -1);
    EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
}
