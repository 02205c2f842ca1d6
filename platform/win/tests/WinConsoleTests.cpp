/*
 * Raises real signals in the test process and checks that handlers given to SetConsoleCtrlHandler
 * receive them as control events. Take and Pass run off the test thread, so Take reports through
 * the atomics below and the test polls g_events until the delivery shows.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/WinConsole.h"
#include "platform/win/Windows.h"

namespace {

std::atomic<int> g_events{0};
std::atomic<DWORD> g_lastEvent{0xFFFF};
std::atomic<bool> g_onOtherThread{false};
std::thread::id g_testThread;

BOOL Take(DWORD event)
{
    // The event and the thread flag are stored before g_events is raised, so a test that sees the
    // new count also reads the values of that same delivery.
    g_lastEvent = event;
    g_onOtherThread = std::this_thread::get_id() != g_testThread;
    ++g_events;
    return TRUE;
}

BOOL Pass(DWORD)
{
    return FALSE;
}

bool WaitForEvents(int n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_events < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(WinConsole, HandlersRefusedWithoutOne)
{
    EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetConsoleCtrlHandler(&Take, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Signals reach the handlers on another thread, the last added first; one
// that passes leaves the signal to the next.
TEST(WinConsole, SignalsBecomeControlEvents)
{
    g_testThread = std::this_thread::get_id();
    ASSERT_TRUE(SetConsoleCtrlHandler(&Take, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(&Pass, TRUE));
    const struct {
        int signal;
        DWORD event;
    } cases[] = {{SIGINT, CTRL_C_EVENT}, {SIGTERM, CTRL_CLOSE_EVENT}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        ASSERT_EQ(::raise(c.signal), 0);
        // g_events is not reset between the cases, so the wait is for a running total: 1 after
        // SIGINT, 2 after SIGTERM.
        ASSERT_TRUE(WaitForEvents(++n));
        EXPECT_EQ(g_lastEvent, c.event);
        EXPECT_TRUE(g_onOtherThread);
    }
    EXPECT_TRUE(SetConsoleCtrlHandler(&Pass, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(&Take, FALSE));
}
