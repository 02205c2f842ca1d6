/*
 * Runs the runtime as a service or as a plain local server, and registers or removes it as either.
 * After Init, WinMain handles a registration switch and returns, or settles m_isService and calls
 * Start, which reaches Run directly or through the service dispatcher and ServiceMain. Run offers
 * the class objects and pumps messages on the thread noted in m_runThreadId until WM_QUIT arrives;
 * Handler and StopOnSignal post it from other threads. The outcome travels back in m_runResult and
 * m_status, which WinMain turns into the process result.
 */
#include "hosts/service/ServiceModule.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ServerToolkit/RuntimeLIB/core/public/ComponentCategories.h"
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/service/CServiceHandle.h"
#include "platform/service/EventLog.h"
#include "platform/win/WinConsole.h"
#include "platform/win/Windows.h"

namespace {

// The key under AppID that holds the service's values. RegisterServer opens it right after the
// registrar script has run and does not create it, so the script must use the same id.
constexpr char kAppIdKey[] = "{F0C92A47-6539-48F0-AEC9-B76DF8CA95A4}";
// The dependency list of the service: one name, then the empty one.
constexpr char kDependencies[] = "RPCSS\0";
// A local server that has no object for this long ends (one started for a
// client that never came among them).
constexpr std::chrono::seconds kIdleBound{5};

// Call this before anything else that may set the last error; the callers store it before they
// print. For example, ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT LastErrorResult()
{
    return HRESULT_FROM_WIN32(GetLastError());
}

} // namespace

HRESULT ServiceModule::Init(_ATL_OBJMAP_ENTRY* objectMap, const GUID* libid)
{
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    // Only a starting assumption: WinMain and Start clear it when the program turns out to be a
    // local server.
    m_isService = true;
    SetTypeLibDescription(&g_VelmoraRuntimeTypeLib);
    return CComModule::Init(objectMap, nullptr, libid);
}

LONG ServiceModule::WinMain(const std::string& commandLine)
{
    // A switch counts only as the last thing on the command line.
    for (LPCSTR p = commandLine.c_str(); (p = FindFirstOfChars(p, "-/")) != nullptr;) {
        // The whole rest of the line is compared: "/RegServer now" leaves "RegServer now", which
        // matches nothing, so the program goes on to run.
        if (win::EqualNoCase(p, "UnregServer")) return UnregisterAll();
        if (win::EqualNoCase(p, "RegServer")) return RegisterAsLocalServer();
        if (win::EqualNoCase(p, "Service")) return RegisterAsService();
        // Started for a client's activation: a local server (a service is
        // started through the service layer, never so), which offers its
        // classes before it reads the registry (see Run).
        if (win::EqualNoCase(p, "Embedding")) m_isService = false;
    }

    if (m_isService) {
        CRegKey appId;
        // A missing key ends the program with the plain Win32 code, such as 2
        // (ERROR_FILE_NOT_FOUND) when it was never registered.
        if (LONG rc = appId.Open(HKEY_CLASSES_ROOT, "AppID", KEY_READ)) return rc;
        if (LONG rc = appId.Open(appId, kAppIdKey, KEY_READ)) return rc;
        char localService[260];
        DWORD size = sizeof localService;
        // Only the presence of the value counts, not its text: RegisterServer writes it for a
        // service and deletes it for a local server.
        m_isService = RegQueryValueExA(appId, "LocalService", nullptr, nullptr, reinterpret_cast<LPBYTE>(localService),
                                       &size) == ERROR_SUCCESS;
    }
    Start();
    // A failed HRESULT from Run wins over the Win32 code. When the dispatcher refused the program,
    // Run never ran and the code set by Start is returned.
    return FAILED(m_runResult) ? m_runResult : LONG(m_status.dwWin32ExitCode);
}

LONG ServiceModule::Unlock()
{
    const LONG count = CComModule::Unlock();
    // A service stays up without objects; only a local server starts to count its idle time at 0.
    if (count == 0 && !m_isService) m_lifetime.Unlocked();
    return count;
}

// ---- Registration ------------------------------------------------------------------------

LONG ServiceModule::RegisterAsLocalServer()
{
    // RegisterServer initialises COM again for itself. The calls nest, so each successful one
    // needs its own CoUninitialize. AfterRegister runs on the failure path too.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        g_pServerApplication->AfterRegister();
        return hr;
    }
    RegisterComponentCategories(g_RuntimeCategories);
    const LONG result = RegisterServer(FALSE);
    CoUninitialize();
    g_pServerApplication->AfterRegister();
    return result;
}

LONG ServiceModule::RegisterAsService()
{
    // A failure here only skips the categories: RegisterServer initialises COM itself and returns
    // the error if that fails again.
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        RegisterComponentCategories(g_RuntimeCategories);
        CoUninitialize();
    }
    const LONG result = RegisterServer(TRUE);
    g_pServerApplication->AfterRegister();
    return result;
}

// Hides the base class's RegisterServer, whose flag means the type library; here it chooses
// between service and local server. The base version is called by its full name below.
LONG ServiceModule::RegisterServer(BOOL asService)
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    // An old service goes in both cases, so that a change to a local server does not leave it
    // behind.
    if (IsInstalled()) Uninstall();
    UpdateRegistryFromScript(LoadRegistryScript(IDR_APPID), TRUE);

    // Kept aside, so that the classes are registered even when the service could not be created. A
    // failure of the classes is reported first.
    HRESULT installed = S_OK;
    {
        CRegKey appId;
        LONG rc = appId.Open(HKEY_CLASSES_ROOT, "AppID", KEY_WRITE);
        if (rc == ERROR_SUCCESS) rc = appId.Open(appId, kAppIdKey, KEY_WRITE);
        if (rc != ERROR_SUCCESS) {
            CoUninitialize();
            return rc;
        }
        // Deleted in both cases, because WinMain takes its mere presence to mean a service.
        RegDeleteValueA(appId, "LocalService");
        if (asService) {
            RegSetValueExA(appId, "LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(kServiceName),
                           sizeof kServiceName);
            // The size of REG_SZ data includes the terminating zero: 8 characters and the zero
            // make 9 bytes.
            RegSetValueExA(appId, "ServiceParameters", 0, REG_SZ, reinterpret_cast<const BYTE*>("-Service"),
                           sizeof "-Service");
            installed = Install();
        }
    }
    hr = CComModule::RegisterServer(TRUE);
    CoUninitialize();
    return FAILED(hr) ? hr : installed;
}

LONG ServiceModule::UnregisterAll()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        g_pServerApplication->AfterUnregister();
        return hr;
    }
    HRESULT result = S_OK;
    // Every step runs whatever happened before, and the first failure is kept: if the script and
    // Uninstall both fail, the script's error is returned.
    const auto keep = [&](HRESULT step) {
        if (SUCCEEDED(result) && FAILED(step)) result = step;
    };
    // The service's values are this program's own, not the script's: they
    // go first, so that the AppID key goes with the script.
    {
        CRegKey appId;
        // No key means nothing to delete, which is not an error.
        if (appId.Open(HKEY_CLASSES_ROOT, (std::string("AppID\\") + kAppIdKey).c_str(), KEY_WRITE) == ERROR_SUCCESS) {
            RegDeleteValueA(appId, "LocalService");
            RegDeleteValueA(appId, "ServiceParameters");
        }
    }
    keep(UpdateRegistryFromScript(LoadRegistryScript(IDR_APPID), FALSE));
    keep(Uninstall());
    keep(UnregisterModuleClasses(*this));
    CoUninitialize();
    g_pServerApplication->AfterUnregister();
    return result;
}

// ---- The service --------------------------------------------------------------------------

bool ServiceModule::IsInstalled()
{
    // The answer is false both when there is no such service and when the manager cannot be
    // opened.
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    CServiceHandle service(OpenServiceA(manager, kServiceName, SERVICE_QUERY_CONFIG));
    return service != nullptr;
}

HRESULT ServiceModule::Install()
{
    // An existing service is left as it is; RegisterServer removes an old one before it gets here.
    if (IsInstalled()) return S_OK;
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        const HRESULT hr = LastErrorResult();
        MessageBox("Couldn't open service manager");
        return hr;
    }
    // Quoted, so that a path with blanks names the program and nothing else.
    const std::string path = "\"" + win::Utf16ToUtf8(GetModuleFileName()) + "\"";
    CServiceHandle service(g_pServerApplication->CreateService(
        manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr));
    if (!service) {
        const HRESULT hr = LastErrorResult();
        MessageBox("Couldn't create service");
        return hr;
    }
    return S_OK;
}

HRESULT ServiceModule::Uninstall()
{
    if (!IsInstalled()) return S_OK;
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        const HRESULT hr = LastErrorResult();
        MessageBox("Couldn't open service manager");
        return hr;
    }
    CServiceHandle service(OpenServiceA(manager, kServiceName, SERVICE_STOP | DELETE));
    if (!service) {
        const HRESULT hr = LastErrorResult();
        MessageBox("Couldn't open service");
        return hr;
    }
    SERVICE_STATUS status{};
    // The result is ignored, because the call also fails for a service that is not running. There
    // is no wait either: DeleteService only marks a running service, which disappears once it has
    // stopped and its handles are closed.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (!DeleteService(service)) {
        const HRESULT hr = LastErrorResult();
        MessageBox("Service could not be deleted");
        return hr;
    }
    return S_OK;
}

// ---- Running -----------------------------------------------------------------------------------

void ServiceModule::Start()
{
    if (m_isService) {
        // A copy, because the table wants a writable string and kServiceName is constant.
        char name[sizeof kServiceName];
        std::memcpy(name, kServiceName, sizeof name);
        const SERVICE_TABLE_ENTRYA table[] = {{name, &ServiceModule::ServiceMainEntry}, {nullptr, nullptr}};
        // Blocks until the service has stopped, while ServiceMain runs on a thread of its own. On
        // success Run is therefore already over and m_runResult is set.
        if (!StartServiceCtrlDispatcherA(table)) {
            // Only a program not started as the service runs as a plain
            // server; one refused as the service (it runs already, or is
            // disabled) ends with the reason.
            const DWORD error = GetLastError();
            if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
                m_status.dwWin32ExitCode = error;
                return;
            }
            // Changed before Run, since Run, Unlock and LogEvent all choose their behaviour by it.
            m_isService = false;
        }
    }
    if (!m_isService) Run();
}

void WINAPI ServiceModule::ServiceMainEntry(DWORD, LPSTR*)
{
    // The system's callbacks carry no object pointer, so the three static entries go through the
    // global module.
    _Module.ServiceMain();
}
void WINAPI ServiceModule::HandlerEntry(DWORD code)
{
    _Module.Handler(code);
}
BOOL WINAPI ServiceModule::ConsoleHandlerEntry(DWORD)
{
    _Module.StopOnSignal();
    // TRUE marks the event as handled, so that the default handler does not end the process before
    // Run has cleaned up.
    return TRUE;
}

void ServiceModule::ServiceMain()
{
    // Comes before the handler is registered: a stop may arrive straight after that, and PostQuit
    // needs the thread id and the queue.
    PrepareRunThread();
    m_status.dwCurrentState = SERVICE_START_PENDING;
    m_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, &ServiceModule::HandlerEntry);
    if (m_statusHandle == nullptr) {
        LogEvent("Handler not installed");
        return;
    }
    SetServiceStatus(SERVICE_START_PENDING);
    m_status.dwWin32ExitCode = 0;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
    Run();
    if (FAILED(m_runResult)) {
        // This code tells the service manager to look at the specific exit code, which carries the
        // full HRESULT.
        m_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        m_status.dwServiceSpecificExitCode = DWORD(m_runResult);
    }
    // Reported after Run has cleaned up, because the process may end once the service counts as
    // stopped.
    SetServiceStatus(SERVICE_STOPPED);
    LogEvent("Service stopped");
}

void ServiceModule::PrepareRunThread()
{
    m_runThreadId = GetCurrentThreadId();
    MSG msg;
    // Creates the thread's message queue, without which PostThreadMessageA fails. PM_NOREMOVE
    // leaves a message that is already waiting.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

void ServiceModule::Run()
{
    // Needed when Start calls Run directly. After ServiceMain it repeats on the same thread and
    // loses no WM_QUIT posted meanwhile.
    PrepareRunThread();
    m_runResult = S_OK;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        m_runResult = hr;
        return;
    }
    g_pServerApplication->OnRunStarting();
    // A server whose classes cannot be offered does not run: it reports why.
    hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE);
    if (FAILED(hr)) {
        m_runResult = hr;
    } else {
        LogEvent("Service started");
        // Reported only once the classes are registered, so that a client waiting for the running
        // state finds them.
        if (m_isService) SetServiceStatus(SERVICE_RUNNING);
        // If OnStart fails, the message loop and OnStop are both skipped, but the classes are
        // still revoked.
        if (SUCCEEDED(g_pServerApplication->OnStart(m_isService))) {
            if (m_isService) g_pServerApplication->OnServiceRunning(0);
            if (!m_isService) {
                m_lifetime.Start(kIdleBound);
                SetConsoleCtrlHandler(&ServiceModule::ConsoleHandlerEntry, TRUE);
                // The hives open now, while the first client connects,
                // rather than within its first call.
                CRegKey appId;
                appId.Open(HKEY_CLASSES_ROOT, "AppID", KEY_READ);
            }
            // GetMessageA returns 0 for WM_QUIT and -1 for an error; the test for more than 0 ends
            // the loop on both.
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
            if (!m_isService) SetConsoleCtrlHandler(&ServiceModule::ConsoleHandlerEntry, FALSE);
            // Also called for a service, which never started m_lifetime, so Stop must allow for
            // that.
            m_lifetime.Stop();
            g_pServerApplication->OnStop();
        }
    }
    RevokeClassObjects();
    CoUninitialize();
}

void ServiceModule::PostQuit()
{
    // PostQuitMessage would reach only the calling thread, and the callers are not on the thread
    // that runs the loop.
    PostThreadMessageA(m_runThreadId, WM_QUIT, 0, 0);
}

void ServiceModule::StopOnSignal()
{
    // The application deals with the stop while the loop still runs; only then is the loop ended.
    g_pServerApplication->OnServiceControl(SERVICE_CONTROL_STOP);
    PostQuit();
}

void ServiceModule::Handler(DWORD code)
{
    // The application sees each code first, even one that the switch then logs as bad.
    g_pServerApplication->OnServiceControl(code);
    switch (code) {
    case SERVICE_CONTROL_STOP:
        // Reported before the quit is posted. The other way round, the run thread could report
        // SERVICE_STOPPED first and this would overwrite it.
        SetServiceStatus(SERVICE_STOP_PENDING);
        PostQuit();
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN: break;
    default: LogEvent("Bad service request");
    }
}

void ServiceModule::SetServiceStatus(DWORD state)
{
    // Stored as well as sent, since the whole of m_status goes out, with the exit codes
    // ServiceMain sets. Called only in service mode, where m_statusHandle is valid.
    m_status.dwCurrentState = state;
    ::SetServiceStatus(m_statusHandle, &m_status);
}

void ServiceModule::LogEvent(const char* text)
{
    if (!m_isService) {
        std::printf("%s\n", text);
        // Flushed at once, so that a reader on a pipe sees the line while the program is still
        // running.
        std::fflush(stdout);
        return;
    }
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    // Without an event source the message is dropped; logging never stops the service.
    if (source == nullptr) return;
    LPCSTR strings[] = {text};
    ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

void ServiceModule::MessageBox(const char* text)
{
    // Opens no window despite the Win32 name it hides: the text goes to stderr, so registration
    // never waits for a user.
    std::fprintf(stderr, "%s: %s\n", kServiceName, text);
}
