// The calls of programs that manage services: handles, records, start, stop
// and status queries.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "platform/service/CServiceHandle.h"
#include "platform/service/ServiceActivation.h"
#include "platform/service/ServiceLauncher.h"
#include "platform/service/ServiceRecord.h"
#include "platform/service/ServiceStatusFile.h"
#include "platform/service/WinSvc.h"
#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

using namespace svc;
using Clock = std::chrono::steady_clock;

// How long StartService waits for SERVICE_RUNNING and ControlService for the
// handler to return.
constexpr auto kControlTimeout = std::chrono::seconds(30);
// Longest pause between two looks at the status file. The end of the process can cut a pause
// short, a change in the file cannot.
constexpr int kPollMs = 10;

// What an open handle stands for. The access rights are fixed when it is opened, with generic
// rights already mapped. The entry holds the service's name and not its record, so each call loads
// the record afresh and notices changes or a deletion. For a manager the name is empty.
struct CHandleEntry {
    bool isManager = false;
    DWORD access = 0;
    std::string serviceName;
};

// Open handles by value (a counter, never a pointer).
class CHandleTable {
public:
    SC_HANDLE Add(CHandleEntry handle)
    {
        std::scoped_lock lock(m_lock);
        // Counting from 1 keeps null from ever being a handle. Ids are not reused, so a closed
        // handle stays invalid instead of naming a service opened later.
        ULONG_PTR id = ++m_lastId;
        m_handles.emplace(id, std::move(handle));
        return reinterpret_cast<SC_HANDLE>(id);
    }
    std::optional<CHandleEntry> Find(SC_HANDLE handle)
    {
        std::scoped_lock lock(m_lock);
        auto it = m_handles.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == m_handles.end()) return std::nullopt;
        // Returns a copy, so a call already under way can finish with its entry after the lock is
        // released, even when another thread closes the handle meanwhile.
        return it->second;
    }
    bool Remove(SC_HANDLE handle)
    {
        std::scoped_lock lock(m_lock);
        return m_handles.erase(reinterpret_cast<ULONG_PTR>(handle)) == 1;
    }

private:
    std::mutex m_lock;
    std::map<ULONG_PTR, CHandleEntry> m_handles;
    ULONG_PTR m_lastId = 0;
};

CHandleTable& Handles()
{
    static CHandleTable table;
    return table;
}

// Turns generic rights into the specific ones that IsManagerWith tests. The connect right is
// always added, so every manager handle can open services. GENERIC_READ, for example, ends up with
// enumerate, query lock and connect, and CreateService through that handle is then refused with
// ERROR_ACCESS_DENIED.
DWORD MapManagerAccess(DWORD access)
{
    if (access & GENERIC_ALL) return SC_MANAGER_ALL_ACCESS;
    if (access & GENERIC_READ) access |= SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (access & GENERIC_WRITE) access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (access & GENERIC_EXECUTE) access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    return access | SC_MANAGER_CONNECT;
}

// Unlike a manager, a service gets no implied right. GENERIC_READ allows status queries and
// interrogation but not a start, and an access of 0 gives a handle that can only be closed.
DWORD MapServiceAccess(DWORD access)
{
    if (access & GENERIC_ALL) return SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                  SERVICE_ENUMERATE_DEPENDENTS;
    if (access & GENERIC_WRITE) access |= READ_CONTROL | SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
        access |= READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE |
                  SERVICE_USER_DEFINED_CONTROL;
    return access;
}

// Sets the last error and returns the failure value in one expression. T is deduced from the
// second argument, which is why callers pass SC_HANDLE{} and not nullptr for a null handle.
template <typename T> T Fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

// The handle's service, when the handle is one with the access right.
std::optional<CHandleEntry> ServiceHandle(SC_HANDLE handle, DWORD right)
{
    std::optional<CHandleEntry> found = Handles().Find(handle);
    if (!found || found->isManager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // Every bit of the wanted right must be present, not just one of them.
    if ((found->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return found;
}

// The state as other processes see it: a recorded process that has ended, or
// no longer runs the service's program, leaves the service stopped.
struct CObservedState {
    CServiceRuntimeState state;
};

// Combines the status file with a check of the recorded process. The file alone is not enough,
// because a killed process leaves its last state behind, for example running. Only the answer is
// corrected here; the file is not rewritten.
CObservedState ObserveState(const std::string& serviceName, const std::string& program)
{
    CObservedState observed;
    CServiceStatusFile file(serviceName);
    // A status file that cannot be read is handled like a recorded stop. The process id is cleared
    // so that callers never report the id of a finished process.
    if (!file.Read(observed.state) || observed.state.currentState == SERVICE_STOPPED) {
        observed.state.processId = 0;
        return observed;
    }
    if (ServiceProcessRuns(observed.state, program)) return observed;
    // It ended without reporting SERVICE_STOPPED.
    CServiceRuntimeState stopped;
    // A fresh state replaces the recorded one, so the dead process's id and progress values do not
    // leak into the answer, and the exit code tells an unexpected end from a reported stop.
    stopped.win32ExitCode = ERROR_PROCESS_ABORTED;
    observed.state = stopped;
    return observed;
}

// The service's program. A record deleted while a handle stays open leaves
// an empty program (the handle still answers for the stopping service); any
// other failure is the registry's, such as ERROR_BADDB for a corrupt hive.
DWORD ProgramOf(const std::string& serviceName, std::string& program)
{
    program.clear();
    CServiceRecord record;
    DWORD rc = CServiceRecord::Load(serviceName, record);
    if (rc == ERROR_SERVICE_DOES_NOT_EXIST) return ERROR_SUCCESS;
    if (rc == ERROR_SUCCESS) program = ServiceProgram(record);
    return rc;
}

// The observed state of the service of an open handle.
DWORD ObserveService(const std::string& serviceName, CObservedState& observed)
{
    std::string program;
    if (DWORD rc = ProgramOf(serviceName, program); rc != ERROR_SUCCESS) return rc;
    observed = ObserveState(serviceName, program);
    return ERROR_SUCCESS;
}

// The one translation from the stored state to the API's structure, shared by all status answers.
// The service type is constant because creation and configuration accept only own-process
// services. A stopped service reports no accepted controls, whatever its file still says.
void FillStatus(const CServiceRuntimeState& state, SERVICE_STATUS& status)
{
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state.currentState;
    status.dwControlsAccepted = state.currentState == SERVICE_STOPPED ? 0 : state.controlsAccepted;
    status.dwWin32ExitCode = state.win32ExitCode;
    status.dwServiceSpecificExitCode = state.serviceSpecificExitCode;
    status.dwCheckPoint = state.checkPoint;
    status.dwWaitHint = state.waitHint;
}

// A process handle that stays with the process it was opened for, so a
// signal can never reach a process that took over a reused id.
class CPidFd {
public:
    // The system call gives -1 on failure, for instance when the process is already gone; IsOpen
    // must be checked before the descriptor is relied on.
    explicit CPidFd(DWORD pid) : m_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    CPidFd(const CPidFd&) = delete;
    CPidFd& operator=(const CPidFd&) = delete;
    ~CPidFd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    // On failure errno is left for the caller, who tells an ended process (ESRCH) from other
    // errors.
    bool Signal(int sig) const { return ::syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0) == 0; }
    // Waits at most timeoutMs; true once the process has ended.
    bool WaitExit(int timeoutMs) const
    {
        // A pidfd becomes readable when its process ends. A timeout (0) and a poll error (-1) both
        // count as not ended, so callers poll again until their own deadline.
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

private:
    int m_fd;
};

// Polls the status file until the new service runs, stops or uses up the time limit. The state is
// looked at before the clock, so a service that gets to running just at the deadline still counts
// as started.
DWORD WaitUntilRunning(const std::string& serviceName, const std::string& program, DWORD pid)
{
    CPidFd process(pid);
    const auto deadline = Clock::now() + kControlTimeout;
    while (true) {
        CObservedState observed = ObserveState(serviceName, program);
        if (observed.state.currentState == SERVICE_RUNNING) return ERROR_SUCCESS;
        // A stop while waiting is a failed start, even with exit code 0. A service that stops with
        // code 5 makes the start return 5; one that stops with 0 gives ERROR_PROCESS_ABORTED, as
        // returning 0 would mean success.
        if (observed.state.currentState == SERVICE_STOPPED)
            return observed.state.win32ExitCode != ERROR_SUCCESS ? observed.state.win32ExitCode : ERROR_PROCESS_ABORTED;
        // On a timeout the process is left running; only the wait ends.
        if (Clock::now() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
        // Waiting on the process wakes at once if it dies. Without a descriptor a plain sleep of
        // the same 10 ms keeps the loop from spinning.
        if (process.IsOpen())
            process.WaitExit(kPollMs);
        else
            ::usleep(kPollMs * 1000);
    }
}

// Loads the record, launches the program under the start lock with a start-pending state on file,
// then waits for the service to report. An error can thus come from the registry, the launch or
// the service's own exit code.
DWORD StartNamedService(const std::string& serviceName)
{
    CServiceRecord record;
    DWORD rc = CServiceRecord::Load(serviceName, record);
    // The caller holds a handle, so the service existed when it was opened; a missing record means
    // that it was deleted since.
    if (rc == ERROR_SERVICE_DOES_NOT_EXIST) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (rc != ERROR_SUCCESS) return rc;
    if (record.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    std::vector<std::string> args;
    // The program must be an absolute path: "bin/tool" is refused, "/bin/tool" goes on.
    if (!SplitCommandLine(record.imagePath, args) || args[0][0] != '/') return ERROR_BAD_PATHNAME;

    // Stays 0 until the launch callback has identified the new process; the failure path below
    // depends on that.
    DWORD pid = 0;
    {
        // The lock spans both the check for a stopped service and the write of
        // SERVICE_START_PENDING. Of two callers starting the same service, the second therefore
        // finds it pending and gets ERROR_SERVICE_ALREADY_RUNNING instead of launching a second
        // process.
        CServiceStartLock lock;
        // Read errno before any other call can change it.
        if (!lock.Held()) return win::Win32ErrorFromErrno(errno);
        if (ObserveState(serviceName, args[0]).state.currentState != SERVICE_STOPPED)
            return ERROR_SERVICE_ALREADY_RUNNING;
        CServiceStatusFile file(serviceName);
        rc = LaunchDetached(args, serviceName, file.LogPath(), [&](DWORD newPid) -> DWORD {
            CServiceRuntimeState state;
            state.currentState = SERVICE_START_PENDING;
            state.processId = newPid;
            // The start time is stored beside the id because ids are reused; together they let
            // later calls recognise this very process.
            if (!ProcessStartTime(newPid, state.startTime)) return ERROR_PROCESS_ABORTED;
            pid = newPid;
            return file.Write(state);
        });
        if (rc != ERROR_SUCCESS) {
            // A nonzero pid means the callback got as far as writing the file, so what it left is
            // removed. With pid still 0 this start has written nothing, and the file of the
            // previous run, with its exit codes, is kept.
            if (pid != 0) file.Remove();
            return rc;
        }
    }
    // The wait happens after the lock's scope has ended, so a slow service does not hold the lock
    // for up to 30 seconds.
    return WaitUntilRunning(serviceName, args[0], pid);
}

// Sends SIGTERM as the stop control and waits for a sign that it was handled. Success does not
// mean that the service has stopped: the status can still show it stopping, and the caller has to
// query until it is SERVICE_STOPPED.
DWORD StopService(const std::string& serviceName, SERVICE_STATUS& status)
{
    std::string program;
    if (DWORD rc = ProgramOf(serviceName, program); rc != ERROR_SUCCESS) return rc;
    CObservedState observed = ObserveState(serviceName, program);
    // Filled before the refusals below, so a caller told that the service is not active or takes
    // no stop still gets its current state.
    FillStatus(observed.state, status);
    if (observed.state.currentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    if (!(observed.state.controlsAccepted & SERVICE_ACCEPT_STOP)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;

    // Check the process through its handle, then signal through the same
    // handle: an unrelated process is never signalled.
    CPidFd process(observed.state.processId);
    if (!process.IsOpen()) return ERROR_SERVICE_NOT_ACTIVE;
    // The descriptor is opened before this match on purpose. If the id was reused before the
    // opening, the start time differs here; if the process ends afterwards, the descriptor does
    // not move to a newcomer. Matching first would leave a gap between check and signal.
    ProcessMatch match = MatchServiceProcess(observed.state.processId, observed.state.startTime, program);
    // A process that cannot be verified is reported as denied, not as stopped, since it may well
    // be the running service.
    if (match == ProcessMatch::Unverified) return ERROR_ACCESS_DENIED;
    if (match != ProcessMatch::Same) return ERROR_SERVICE_NOT_ACTIVE;
    // ESRCH means the process ended between the check and the signal, so there is nothing left to
    // stop.
    if (!process.Signal(SIGTERM)) return errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : win::Win32ErrorFromErrno(errno);

    // Taken from the state read before the signal; a value read afterwards might already include
    // this stop and the change would be missed. If it was 3, the loop ends as soon as the file
    // shows another number, such as 4.
    const DWORD handledBefore = observed.state.controlsHandled;
    const auto deadline = Clock::now() + kControlTimeout;
    while (true) {
        bool ended = process.WaitExit(kPollMs);
        // Read after the exit test, so that once the process has ended the final state is the one
        // returned. If it ended without reporting a stop, the status carries ERROR_PROCESS_ABORTED
        // while the call itself succeeds.
        observed = ObserveState(serviceName, program);
        if (ended || observed.state.currentState == SERVICE_STOPPED || observed.state.controlsHandled != handledBefore)
            break;
        // The caller's status then still holds the values from before the signal.
        if (Clock::now() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    FillStatus(observed.state, status);
    return ERROR_SUCCESS;
}

// Accepts only this machine and the active database, each of which may be left empty. Opening a
// manager touches no record; it only adds a table entry.
SC_HANDLE OpenManager(const std::string& machine, const std::string& database, DWORD access)
{
    if (!machine.empty() && machine != "." && machine != "\\\\.") return Fail(RPC_S_SERVER_UNAVAILABLE, SC_HANDLE{});
    if (!database.empty() && !win::EqualNoCase(database, SERVICES_ACTIVE_DATABASEA))
        return Fail(ERROR_DATABASE_DOES_NOT_EXIST, SC_HANDLE{});
    return Handles().Add({true, MapManagerAccess(access), {}});
}

// The manager's counterpart of ServiceHandle. A service handle is refused as invalid before its
// rights are looked at.
bool IsManagerWith(SC_HANDLE manager, DWORD right)
{
    std::optional<CHandleEntry> found = Handles().Find(manager);
    if (!found || !found->isManager) return Fail(ERROR_INVALID_HANDLE, false);
    if ((found->access & right) != right) return Fail(ERROR_ACCESS_DENIED, false);
    return true;
}

// A null name arrives here as an empty, invalid one.
SC_HANDLE OpenNamedService(SC_HANDLE manager, const std::string& name, DWORD access)
{
    // The checks run in the order handle, name, record, and the first failure sets the last error.
    // The service's state plays no part, so a stopped service opens as well.
    if (!IsManagerWith(manager, SC_MANAGER_CONNECT)) return nullptr;
    if (!IsValidServiceName(name)) return Fail(ERROR_INVALID_NAME, SC_HANDLE{});
    if (DWORD rc = CServiceRecord::Find(name); rc != ERROR_SUCCESS) return Fail(rc, SC_HANDLE{});
    return Handles().Add({false, MapServiceAccess(access), name});
}

// A double-zero-terminated list of names.
std::vector<std::string> NameList(LPCSTR list)
{
    std::vector<std::string> names;
    // Steps over each name and its zero. For "A\0B\0\0" p stands at 0, then 2, then 4, where the
    // empty name ends the list: A and B. A null list gives no names.
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
}

std::vector<std::string> NameList(LPCWSTR list)
{
    std::vector<std::string> names;
    for (LPCWSTR p = list; p && *p; p += win::StrLen(p) + 1) names.push_back(win::Utf16ToUtf8(p));
    return names;
}

std::string Text(LPCSTR text)
{
    return text ? text : "";
}

std::string Text(LPCWSTR text)
{
    return win::Utf16ToUtf8(text);
}

// A text that is not well-formed would be stored with U+FFFD in place of its
// bad bytes: a binary path would then name another program.
bool IsWellFormedText(LPCSTR text)
{
    return text == nullptr || win::IsWellFormed(std::string_view(text));
}

bool IsWellFormedText(LPCWSTR text)
{
    return text == nullptr || win::IsWellFormed(std::u16string_view(text));
}

// Walks the list as NameList does, so it checks exactly the names that will be stored.
template <typename Char> bool IsWellFormedList(const Char* list)
{
    for (const Char* p = list; p && *p; p += std::char_traits<Char>::length(p) + 1)
        if (!IsWellFormedText(p)) return false;
    return true;
}

// Shared by the A and W calls. Everything is validated and converted into a local record before
// Create stores it, so a refused argument leaves nothing in the registry.
template <typename Char>
SC_HANDLE CreateServiceT(SC_HANDLE hSCManager, const Char* lpServiceName, const Char* lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                         const Char* lpBinaryPathName, const Char* lpLoadOrderGroup, LPDWORD lpdwTagId,
                         const Char* lpDependencies, const Char* lpServiceStartName)
{
    if (!IsManagerWith(hSCManager, SC_MANAGER_CREATE_SERVICE)) return nullptr;
    // Checked on the caller's text, because after conversion a replaced character can no longer be
    // told from a genuine one.
    for (const Char* text : {lpServiceName, lpDisplayName, lpBinaryPathName, lpLoadOrderGroup, lpServiceStartName})
        if (!IsWellFormedText(text)) return Fail(ERROR_NO_UNICODE_TRANSLATION, SC_HANDLE{});
    if (!IsWellFormedList(lpDependencies)) return Fail(ERROR_NO_UNICODE_TRANSLATION, SC_HANDLE{});
    CServiceRecord record;
    record.name = Text(lpServiceName);
    if (!IsValidServiceName(record.name)) return Fail(ERROR_INVALID_NAME, SC_HANDLE{});
    // The range allows automatic, manual and disabled start; the boot and system start types lie
    // below it. A request for a tag is refused, as none would be returned.
    if (dwServiceType != SERVICE_WIN32_OWN_PROCESS || dwStartType < SERVICE_AUTO_START ||
        dwStartType > SERVICE_DISABLED || dwErrorControl > SERVICE_ERROR_CRITICAL || lpdwTagId != nullptr)
        return Fail(ERROR_INVALID_PARAMETER, SC_HANDLE{});
    if (DWORD rc = QuoteImagePath(Text(lpBinaryPathName), record.imagePath); rc != ERROR_SUCCESS)
        return Fail(rc, SC_HANDLE{});
    // Both a null and an empty display name fall back to the service name.
    record.displayName = lpDisplayName && *lpDisplayName ? Text(lpDisplayName) : record.name;
    record.type = dwServiceType;
    record.start = dwStartType;
    record.errorControl = dwErrorControl;
    record.group = Text(lpLoadOrderGroup);
    record.dependencies = NameList(lpDependencies);
    if (DWORD rc = ResolveAccount(Text(lpServiceStartName), record.objectName); rc != ERROR_SUCCESS)
        return Fail(rc, SC_HANDLE{});
    if (DWORD rc = record.Create(); rc != ERROR_SUCCESS) return Fail(rc, SC_HANDLE{});
    // The handle is issued only after the record exists, so a failed creation leaves no table
    // entry behind.
    return Handles().Add({false, MapServiceAccess(dwDesiredAccess), record.name});
}

// Changes only start type, error control, program path and display name. Passing any other setting
// is an error, even as an empty string, so callers do not believe that an ignored change was made.
template <typename Char>
BOOL ChangeServiceConfigT(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          const Char* lpBinaryPathName, const Char* lpLoadOrderGroup, LPDWORD lpdwTagId,
                          const Char* lpDependencies, const Char* lpServiceStartName, const Char* lpPassword,
                          const Char* lpDisplayName)
{
    std::optional<CHandleEntry> service = ServiceHandle(hService, SERVICE_CHANGE_CONFIG);
    if (!service) return FALSE;
    if ((dwServiceType != SERVICE_NO_CHANGE && dwServiceType != SERVICE_WIN32_OWN_PROCESS) ||
        (dwStartType != SERVICE_NO_CHANGE && (dwStartType < SERVICE_AUTO_START || dwStartType > SERVICE_DISABLED)) ||
        (dwErrorControl != SERVICE_NO_CHANGE && dwErrorControl > SERVICE_ERROR_CRITICAL) || lpLoadOrderGroup ||
        lpdwTagId || lpDependencies || lpServiceStartName || lpPassword)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!IsWellFormedText(lpBinaryPathName) || !IsWellFormedText(lpDisplayName))
        return Fail(ERROR_NO_UNICODE_TRANSLATION, FALSE);
    CServiceRecord before;
    if (DWORD rc = CServiceRecord::Load(service->serviceName, before); rc != ERROR_SUCCESS)
        return Fail(rc == ERROR_SERVICE_DOES_NOT_EXIST ? DWORD(ERROR_SERVICE_MARKED_FOR_DELETE) : rc, FALSE);
    // The edits go into a copy, because Update takes the record as loaded as well as the new one.
    CServiceRecord record = before;
    if (dwStartType != SERVICE_NO_CHANGE) record.start = dwStartType;
    if (dwErrorControl != SERVICE_NO_CHANGE) record.errorControl = dwErrorControl;
    if (lpBinaryPathName)
        if (DWORD rc = QuoteImagePath(Text(lpBinaryPathName), record.imagePath); rc != ERROR_SUCCESS)
            return Fail(rc, FALSE);
    // Null keeps the display name, while an empty text resets it to the service name.
    if (lpDisplayName) record.displayName = *lpDisplayName ? Text(lpDisplayName) : record.name;
    if (DWORD rc = record.Update(before); rc != ERROR_SUCCESS)
        return Fail(rc == ERROR_SERVICE_DOES_NOT_EXIST ? DWORD(ERROR_SERVICE_MARKED_FOR_DELETE) : rc, FALSE);
    return TRUE;
}

} // namespace

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess)
{
    return OpenManager(Text(lpMachineName), Text(lpDatabaseName), dwDesiredAccess);
}

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess)
{
    return OpenManager(Text(lpMachineName), Text(lpDatabaseName), dwDesiredAccess);
}

// The last parameter, the password, is unnamed and dropped; the W call does the same.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR)
{
    return CreateServiceT(hSCManager, lpServiceName, lpDisplayName, dwDesiredAccess, dwServiceType, dwStartType,
                          dwErrorControl, lpBinaryPathName, lpLoadOrderGroup, lpdwTagId, lpDependencies,
                          lpServiceStartName);
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                         LPCWSTR lpServiceStartName, LPCWSTR)
{
    return CreateServiceT(hSCManager, lpServiceName, lpDisplayName, dwDesiredAccess, dwServiceType, dwStartType,
                          dwErrorControl, lpBinaryPathName, lpLoadOrderGroup, lpdwTagId, lpDependencies,
                          lpServiceStartName);
}

BOOL ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                          LPCSTR lpServiceStartName, LPCSTR lpPassword, LPCSTR lpDisplayName)
{
    return ChangeServiceConfigT(hService, dwServiceType, dwStartType, dwErrorControl, lpBinaryPathName,
                                lpLoadOrderGroup, lpdwTagId, lpDependencies, lpServiceStartName, lpPassword,
                                lpDisplayName);
}

BOOL ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                          LPCWSTR lpServiceStartName, LPCWSTR lpPassword, LPCWSTR lpDisplayName)
{
    return ChangeServiceConfigT(hService, dwServiceType, dwStartType, dwErrorControl, lpBinaryPathName,
                                lpLoadOrderGroup, lpdwTagId, lpDependencies, lpServiceStartName, lpPassword,
                                lpDisplayName);
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess)
{
    return OpenNamedService(hSCManager, Text(lpServiceName), dwDesiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess)
{
    return OpenNamedService(hSCManager, Text(lpServiceName), dwDesiredAccess);
}

// Deletes the record even while the service runs. Handles stay open and still answer status
// queries, now with an empty program, until they are closed.
BOOL DeleteService(SC_HANDLE hService)
{
    std::optional<CHandleEntry> service = ServiceHandle(hService, DELETE);
    if (!service) return FALSE;
    CObservedState observed;
    // Observed before the deletion, because the program used to recognise the process comes from
    // the record that is about to go.
    DWORD rc = ObserveService(service->serviceName, observed);
    if (rc != ERROR_SUCCESS) return Fail(rc, FALSE);
    const bool stopped = observed.state.currentState == SERVICE_STOPPED;
    rc = CServiceRecord::Delete(service->serviceName);
    // A second delete through a handle that is still open ends here.
    if (rc == ERROR_SERVICE_DOES_NOT_EXIST) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
    if (rc != ERROR_SUCCESS) return Fail(rc, FALSE);
    // A running service keeps its state file until it has stopped.
    if (stopped) CServiceStatusFile(service->serviceName).Remove();
    return TRUE;
}

BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR*)
{
    std::optional<CHandleEntry> service = ServiceHandle(hService, SERVICE_START);
    if (!service) return FALSE;
    // Start arguments are not supported, so they are refused instead of being dropped silently.
    if (dwNumServiceArgs != 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    DWORD rc = StartNamedService(service->serviceName);
    return rc == ERROR_SUCCESS ? TRUE : Fail(rc, FALSE);
}

BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR*)
{
    // The argument array can be replaced by null because StartServiceA never reads it and rejects
    // any nonzero count.
    return StartServiceA(hService, dwNumServiceArgs, nullptr);
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus)
{
    if (lpServiceStatus == nullptr) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    // Each control needs its own access right, so the handle is checked inside the cases. An
    // unsupported control is refused before the handle is examined.
    switch (dwControl) {
    case SERVICE_CONTROL_STOP: {
        std::optional<CHandleEntry> service = ServiceHandle(hService, SERVICE_STOP);
        if (!service) return FALSE;
        DWORD rc = StopService(service->serviceName, *lpServiceStatus);
        return rc == ERROR_SUCCESS ? TRUE : Fail(rc, FALSE);
    }
    case SERVICE_CONTROL_INTERROGATE: {
        std::optional<CHandleEntry> service = ServiceHandle(hService, SERVICE_INTERROGATE);
        if (!service) return FALSE;
        CObservedState observed;
        // Interrogation is answered from the status file and the process check; the service itself
        // is not contacted.
        if (DWORD rc = ObserveService(service->serviceName, observed); rc != ERROR_SUCCESS) return Fail(rc, FALSE);
        FillStatus(observed.state, *lpServiceStatus);
        // The status is filled in before this failure, so a caller can read the exit codes of a
        // stopped service.
        return observed.state.currentState == SERVICE_STOPPED ? Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE) : TRUE;
    }
    default: return Fail(ERROR_NOT_SUPPORTED, FALSE);
    }
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus)
{
    if (lpServiceStatus == nullptr) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    std::optional<CHandleEntry> service = ServiceHandle(hService, SERVICE_QUERY_STATUS);
    if (!service) return FALSE;
    CObservedState observed;
    if (DWORD rc = ObserveService(service->serviceName, observed); rc != ERROR_SUCCESS) return Fail(rc, FALSE);
    FillStatus(observed.state, *lpServiceStatus);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded)
{
    if (InfoLevel != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL, FALSE);
    if (pcbBytesNeeded == nullptr) return Fail(ERROR_INVALID_ADDRESS, FALSE);
    std::optional<CHandleEntry> service = ServiceHandle(hService, SERVICE_QUERY_STATUS);
    if (!service) return FALSE;
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The needed size is already stored at this point, so a first call with a null buffer learns
    // how much to allocate.
    if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_STATUS_PROCESS))
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    CObservedState observed;
    if (DWORD rc = ObserveService(service->serviceName, observed); rc != ERROR_SUCCESS) return Fail(rc, FALSE);
    const CServiceRuntimeState& state = observed.state;
    // Going through FillStatus keeps both query calls in agreement; the process id is added from
    // the observed state and the service flags are 0.
    SERVICE_STATUS status{};
    FillStatus(state, status);
    SERVICE_STATUS_PROCESS process{status.dwServiceType,
                                   status.dwCurrentState,
                                   status.dwControlsAccepted,
                                   status.dwWin32ExitCode,
                                   status.dwServiceSpecificExitCode,
                                   status.dwCheckPoint,
                                   status.dwWaitHint,
                                   state.processId,
                                   0};
    // Copied bytewise because the caller's byte buffer need not be aligned for the structure.
    std::memcpy(lpBuffer, &process, sizeof process);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject)
{
    // Closing affects only the table entry, never the service. Closing the same handle twice fails
    // the second time.
    return Handles().Remove(hSCObject) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

// Goes through the public calls with the least rights needed, connect and start. The
// CServiceHandle owners close both handles on every return path, after the last error has been
// turned into the result.
HRESULT svc::StartServiceForActivation(const std::u16string& name)
{
    CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return HRESULT_FROM_WIN32(GetLastError());
    CServiceHandle service(OpenServiceW(manager, name.c_str(), SERVICE_START));
    if (!service) return HRESULT_FROM_WIN32(GetLastError());
    // StartNamedService gives ERROR_SERVICE_ALREADY_RUNNING for any state but stopped, so S_OK can
    // also come back while another caller's start is still pending.
    if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}
