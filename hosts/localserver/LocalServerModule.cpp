#include "hosts/localserver/LocalServerModule.h"

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/ComponentCategories.h"
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/win/WinConsole.h"
#include "platform/win/Windows.h"

LONG LocalServerModule::WinMain(const std::string& commandLine)
{
    m_mainThreadId = GetCurrentThreadId();
    // A switch counts only as the last thing on the command line.
    for (LPCSTR p = commandLine.c_str(); (p = FindFirstOfChars(p, "-/")) != nullptr;) {
        if (win::EqualNoCase(p, "UnregServer")) return Unregister();
        if (win::EqualNoCase(p, "RegServer")) return Register();
        if (win::EqualNoCase(p, "OPCStart")) return Serve();
        if (win::EqualNoCase(p, "OPCStop")) return S_OK;
    }
    return Serve();
}

LONG LocalServerModule::Unlock()
{
    const LONG count = CComModule::Unlock();
    if (count == 0) {
        m_activity = true;
        if (m_shutdownEvent) SetEvent(m_shutdownEvent);
    }
    return count;
}

LONG LocalServerModule::Register()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) {
        UpdateRegistryFromScript(LoadRegistryScript(IDR_APPID), TRUE);
        RegisterComponentCategories(g_RuntimeCategories);
        hr = RegisterServer(TRUE);
        CoUninitialize();
    }
    g_pServerApplication->AfterRegister();
    return hr;
}

LONG LocalServerModule::Unregister()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) {
        const HRESULT appId = UpdateRegistryFromScript(LoadRegistryScript(IDR_APPID), FALSE);
        hr = UnregisterModuleClasses(*this);
        if (SUCCEEDED(hr)) hr = appId;
        CoUninitialize();
    }
    g_pServerApplication->AfterUnregister();
    return hr;
}

LONG LocalServerModule::Serve()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the queue exists before the monitor can post to it

    // The idle rule holds from the start: a program that no client ever
    // gives an object ends after the grace time too.
    m_shutdownEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    m_activity = true;
    if (m_shutdownEvent) m_monitor = std::thread([this] { MonitorShutdown(); });

    // Suspended until all three are registered, so that no activation meets
    // a half-registered program.
    hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
    if (SUCCEEDED(hr)) {
        g_pServerApplication->OnStart(FALSE);
        SetConsoleCtrlHandler(&LocalServerModule::OnConsoleControl, TRUE);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
        SetConsoleCtrlHandler(&LocalServerModule::OnConsoleControl, FALSE);
        g_pServerApplication->OnStop();
    }
    RevokeClassObjects();
    if (m_monitor.joinable()) {
        m_stopMonitor = true;
        SetEvent(m_shutdownEvent);
        m_monitor.join();
    }
    if (m_shutdownEvent) CloseHandle(std::exchange(m_shutdownEvent, nullptr));
    CoUninitialize();
    return hr;
}

BOOL WINAPI LocalServerModule::OnConsoleControl(DWORD)
{
    g_pServerApplication->OnServiceControl(SERVICE_CONTROL_STOP);
    PostThreadMessageA(_Module.m_mainThreadId, WM_QUIT, 0, 0);
    return TRUE;
}

bool LocalServerModule::WaitUntilIdle()
{
    WaitForSingleObject(m_shutdownEvent, INFINITE);
    if (m_stopMonitor) return false;
    do {
        m_activity = false;
    } while (WaitForSingleObject(m_shutdownEvent, kIdleGraceMs) == WAIT_OBJECT_0 && !m_stopMonitor);
    return !m_stopMonitor && !m_activity && GetLockCount() == 0;
}

void LocalServerModule::MonitorShutdown()
{
    while (!m_stopMonitor) {
        if (!WaitUntilIdle()) continue;
        // New activations go to a fresh program from now on; an object made
        // just before the suspension keeps this one until it is idle again.
        CoSuspendClassObjects();
        if (m_activity || GetLockCount() != 0) continue;
        PostThreadMessageA(m_mainThreadId, WM_QUIT, 0, 0);
        return;
    }
}
