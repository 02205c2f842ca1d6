// The module of the service build: the object map, registration scripts and
// lock count of the program, and its life as a service or as a COM
// local server. All runtime work goes through g_pServerApplication.
//
// Threads: the run loop owns the thread that calls Run; the service control
// handler runs on the dispatcher's thread and posts WM_QUIT to the run
// thread by its id; as a local server, SIGTERM and SIGINT reach the console
// control handler on a thread of platform/win, which stops the same way;
// Unlock runs on any thread.
#pragma once

#include <atomic>
#include <string>

#include "platform/com/Atl.h"
#include "platform/com/runtime/CLocalServerLifetime.h"
#include "platform/registry/Registry.h"
#include "platform/service/WinSvc.h"

class ServiceModule : public CComModule {
public:
    // The service name, display name, event source and message caption.
    static constexpr char kServiceName[] = "VelmoraRuntime Service";

    HRESULT Init(_ATL_OBJMAP_ENTRY* objectMap, const GUID* libid);
    // Handles the command line (the arguments after the program); returns
    // the process result: an HRESULT, or a registry error code.
    LONG WinMain(const std::string& commandLine);

    LONG Unlock() override;

private:
    // The three switches; each returns the process result.
    LONG UnregisterAll();
    LONG RegisterAsLocalServer();
    LONG RegisterAsService();
    // Registers the AppID script and then the classes and the type library;
    // as a service also records and installs the service.
    LONG RegisterServer(BOOL asService);

    bool IsInstalled();
    HRESULT Install();
    HRESULT Uninstall();

    void Start();
    // The thread that runs the message loop: its id, and its queue made now
    // so that a quit posted early is not lost.
    void PrepareRunThread();
    void Run();
    // Ends the run loop.
    void PostQuit();
    void ServiceMain();
    void Handler(DWORD code);
    // A local server asked to end by a signal: the service's stop (clients
    // are told and cut off), then the run loop ends.
    void StopOnSignal();
    void SetServiceStatus(DWORD state);
    void LogEvent(const char* text);
    void MessageBox(const char* text);

    static void WINAPI ServiceMainEntry(DWORD argc, LPSTR* argv);
    static void WINAPI HandlerEntry(DWORD code);
    static BOOL WINAPI ConsoleHandlerEntry(DWORD event);

    SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
    SERVICE_STATUS m_status{};
    std::atomic<DWORD> m_runThreadId{0};
    std::atomic<bool> m_isService{true};
    HRESULT m_runResult = S_OK;
    // As a local server: ends once idle, without losing a client.
    com::CLocalServerLifetime m_lifetime{[this] { return GetLockCount(); }, [this] { PostQuit(); }};
};

extern ServiceModule _Module;
