// The module of the local-server build: the object map, registration scripts
// and lock count of the program, its switches, and the idle shutdown that
// ends the process five seconds after its objects are gone.
//
// Threads: the main thread runs the message loop; Unlock runs on any thread
// and signals the shutdown monitor, a thread of the module that suspends
// the class objects once the program has been idle for the grace time and
// then posts WM_QUIT to the main thread. SIGTERM and SIGINT reach the
// console control handler on a thread of platform/win: it runs the
// service's stop (clients are told and cut off) and posts WM_QUIT too.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/com/Atl.h"

class LocalServerModule : public CComModule {
public:
    // The program's switches after the last "-" or "/"; returns the process
    // result (an HRESULT).
    LONG WinMain(const std::string& commandLine);

    LONG Unlock() override;

    // How long the program stays up with no object: 5000 ms.
    static constexpr DWORD kIdleGraceMs = 5000;

private:
    LONG Register();
    LONG Unregister();
    LONG Serve();
    void MonitorShutdown();
    // True once the program has seen no object for the grace time.
    bool WaitUntilIdle();
    static BOOL WINAPI OnConsoleControl(DWORD event);

    std::atomic<DWORD> m_mainThreadId{0};
    HANDLE m_shutdownEvent = nullptr;
    std::atomic<bool> m_activity{false};
    std::atomic<bool> m_stopMonitor{false};
    std::thread m_monitor; // started and joined by Serve
};

extern LocalServerModule _Module;
