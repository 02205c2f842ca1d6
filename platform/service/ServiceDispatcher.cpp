// The calls of the service program: the control dispatcher, the control
// handler and status reports.
//
// SIGTERM and SIGINT are turned into SERVICE_CONTROL_STOP through a pipe: the
// signal handler only writes a byte, and the dispatcher thread (the one that
// called StartServiceCtrlDispatcher) reads it and calls the registered
// handler, so the handler never runs inside a signal handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/service/ServiceRecord.h"
#include "platform/service/ServiceStatusFile.h"
#include "platform/service/WinSvc.h"
#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

using namespace svc;

const auto kStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(ULONG_PTR{1});

// The write end of the control pipe, for the signal handler.
std::atomic<int> g_controlFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int)
{
    const int savedErrno = errno;
    const int fd = g_controlFd.load();
    const char control = static_cast<char>(SERVICE_CONTROL_STOP);
    if (fd >= 0 && ::write(fd, &control, 1) < 0) {
        // A full pipe already holds stop controls enough.
    }
    errno = savedErrno;
}

// The one service of this process. m_lock guards every member; status
// writes happen under it so that they reach the file in the order made.
// Connect takes the start lock of the services inside it.
class CServiceProcess {
public:
    DWORD Dispatch(const std::function<void(const std::string& name)>& serviceMain)
    {
        DWORD rc = Connect();
        if (rc != ERROR_SUCCESS) return rc;
        int done[2];
        if (::pipe2(done, O_CLOEXEC) != 0) {
            rc = win::Win32ErrorFromErrno(errno);
            Disconnect();
            return rc;
        }
        std::string name;
        {
            std::scoped_lock lock(m_lock);
            name = m_name;
        }
        std::thread mainThread([&] {
            serviceMain(name);
            const char byte = 0;
            while (::write(done[1], &byte, 1) < 0 && errno == EINTR) {}
        });
        DeliverControls(done[0]);
        mainThread.join();
        ::close(done[0]);
        ::close(done[1]);
        Disconnect();
        return ERROR_SUCCESS;
    }

    SERVICE_STATUS_HANDLE RegisterHandler(const std::string& name, LPHANDLER_FUNCTION handler,
                                          LPHANDLER_FUNCTION_EX handlerEx, LPVOID context)
    {
        std::scoped_lock lock(m_lock);
        if (!m_dispatching || !win::EqualNoCase(name, m_name)) {
            SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return nullptr;
        }
        if (handler == nullptr && handlerEx == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        m_handler = handler;
        m_handlerEx = handlerEx;
        m_context = context;
        if (!m_signalsInstalled) {
            g_controlFd.store(m_controlPipe[1]);
            struct sigaction action {};
            action.sa_handler = OnStopSignal;
            action.sa_flags = SA_RESTART;
            ::sigemptyset(&action.sa_mask);
            ::sigaction(SIGTERM, &action, &m_oldTerm);
            ::sigaction(SIGINT, &action, &m_oldInt);
            m_signalsInstalled = true;
        }
        return kStatusHandle;
    }

    DWORD SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status)
    {
        if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
            return ERROR_INVALID_DATA;
        std::scoped_lock lock(m_lock);
        if (!m_dispatching || handle != kStatusHandle) return ERROR_INVALID_HANDLE;
        m_state.currentState = status.dwCurrentState;
        m_state.controlsAccepted = status.dwControlsAccepted;
        m_state.win32ExitCode = status.dwWin32ExitCode;
        m_state.serviceSpecificExitCode = status.dwServiceSpecificExitCode;
        m_state.checkPoint = status.dwCheckPoint;
        m_state.waitHint = status.dwWaitHint;
        return m_file->Write(m_state);
    }

private:
    DWORD Connect()
    {
        std::scoped_lock lock(m_lock);
        if (m_dispatching) return ERROR_SERVICE_ALREADY_RUNNING;
        const char* name = std::getenv(kServiceNameVariable);
        if (name == nullptr || !IsValidServiceName(name)) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        // The control pipe stays open for the life of the process: a signal
        // handler may be writing to it at any time.
        if (m_controlPipe[0] < 0 && ::pipe2(m_controlPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return win::Win32ErrorFromErrno(errno);
        CServiceRecord record;
        if (DWORD rc = CServiceRecord::Load(name, record); rc != ERROR_SUCCESS) return rc;
        CServiceStatusFile file(name);
        CServiceRuntimeState state;
        state.currentState = SERVICE_START_PENDING;
        state.processId = static_cast<DWORD>(::getpid());
        if (!ProcessStartTime(state.processId, state.startTime)) return ERROR_PROCESS_ABORTED;
        {
            // Whoever started this process (StartService, systemd, a shell),
            // the service runs in one process at most: the check and the
            // record of this one are made under StartService's lock.
            CServiceStartLock startLock;
            if (!startLock.Held()) return win::Win32ErrorFromErrno(errno);
            CServiceRuntimeState recorded;
            file.Read(recorded);
            const bool startedForUs = recorded.processId == state.processId && recorded.startTime == state.startTime;
            if (!startedForUs && ServiceProcessRuns(recorded, ServiceProgram(record)))
                return ERROR_SERVICE_ALREADY_RUNNING;
            if (record.start == SERVICE_DISABLED) {
                // StartService waits on the state it wrote for this process.
                CServiceRuntimeState refused;
                refused.win32ExitCode = ERROR_SERVICE_DISABLED;
                if (startedForUs) file.Write(refused);
                return ERROR_SERVICE_DISABLED;
            }
            if (DWORD rc = file.Write(state); rc != ERROR_SUCCESS) return rc;
        }
        m_name = name;
        // Programs this service starts are not services themselves.
        ::unsetenv(kServiceNameVariable);
        m_file.emplace(std::move(file));
        m_state = state;
        m_dispatching = true;
        return ERROR_SUCCESS;
    }

    void Disconnect()
    {
        std::scoped_lock lock(m_lock);
        if (m_signalsInstalled) {
            ::sigaction(SIGTERM, &m_oldTerm, nullptr);
            ::sigaction(SIGINT, &m_oldInt, nullptr);
            m_signalsInstalled = false;
        }
        // ServiceMain returned: whatever it reported last, the service is
        // stopped now.
        if (m_state.currentState != SERVICE_STOPPED) {
            m_state.currentState = SERVICE_STOPPED;
            m_state.controlsAccepted = 0;
            m_file->Write(m_state);
        }
        m_handler = nullptr;
        m_handlerEx = nullptr;
        m_dispatching = false;
    }

    // Runs on the dispatcher thread until the done pipe becomes readable.
    void DeliverControls(int doneFd)
    {
        while (true) {
            pollfd fds[2] = {{m_controlPipe[0], POLLIN, 0}, {doneFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents & POLLIN) {
                char controls[64];
                ssize_t n = ::read(m_controlPipe[0], controls, sizeof controls);
                for (ssize_t i = 0; i < n; ++i) Deliver(static_cast<DWORD>(controls[i]));
            }
            if (fds[1].revents & POLLIN) return;
        }
    }

    void Deliver(DWORD control)
    {
        LPHANDLER_FUNCTION handler;
        LPHANDLER_FUNCTION_EX handlerEx;
        LPVOID context;
        {
            std::scoped_lock lock(m_lock);
            handler = m_handler;
            handlerEx = m_handlerEx;
            context = m_context;
        }
        // Unlocked: the handler reports its status through SetServiceStatus.
        if (handlerEx)
            handlerEx(control, 0, nullptr, context);
        else if (handler)
            handler(control);
        std::scoped_lock lock(m_lock);
        ++m_state.controlsHandled;
        m_file->Write(m_state);
    }

    std::mutex m_lock;
    bool m_dispatching = false;
    std::string m_name;
    std::optional<CServiceStatusFile> m_file;
    CServiceRuntimeState m_state;
    LPHANDLER_FUNCTION m_handler = nullptr;
    LPHANDLER_FUNCTION_EX m_handlerEx = nullptr;
    LPVOID m_context = nullptr;
    int m_controlPipe[2] = {-1, -1};
    bool m_signalsInstalled = false;
    struct sigaction m_oldTerm {};
    struct sigaction m_oldInt {};
};

CServiceProcess& ServiceProcess()
{
    static CServiceProcess process;
    return process;
}

BOOL Result(DWORD rc)
{
    if (rc == ERROR_SUCCESS) return TRUE;
    SetLastError(rc);
    return FALSE;
}

} // namespace

// An own-process service runs the table's first entry whatever its name.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable)
{
    if (lpServiceStartTable == nullptr || lpServiceStartTable[0].lpServiceProc == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    const LPSERVICE_MAIN_FUNCTIONA serviceMain = lpServiceStartTable[0].lpServiceProc;
    return Result(ServiceProcess().Dispatch([serviceMain](const std::string& name) {
        std::string arg0 = name;
        LPSTR argv[] = {arg0.data(), nullptr};
        serviceMain(1, argv);
    }));
}

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable)
{
    if (lpServiceStartTable == nullptr || lpServiceStartTable[0].lpServiceProc == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    const LPSERVICE_MAIN_FUNCTIONW serviceMain = lpServiceStartTable[0].lpServiceProc;
    return Result(ServiceProcess().Dispatch([serviceMain](const std::string& name) {
        std::u16string arg0 = win::Utf8ToUtf16(name);
        LPWSTR argv[] = {arg0.data(), nullptr};
        serviceMain(1, argv);
    }));
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc)
{
    return ServiceProcess().RegisterHandler(lpServiceName ? lpServiceName : "", lpHandlerProc, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc)
{
    return ServiceProcess().RegisterHandler(win::Utf16ToUtf8(lpServiceName), lpHandlerProc, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext)
{
    return ServiceProcess().RegisterHandler(lpServiceName ? lpServiceName : "", nullptr, lpHandlerProc, lpContext);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext)
{
    return ServiceProcess().RegisterHandler(win::Utf16ToUtf8(lpServiceName), nullptr, lpHandlerProc, lpContext);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus)
{
    if (lpServiceStatus == nullptr) return Result(ERROR_INVALID_ADDRESS);
    return Result(ServiceProcess().SetStatus(hServiceStatus, *lpServiceStatus));
}
