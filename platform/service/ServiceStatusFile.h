// The runtime state of one service, kept in a small text file under
// <state directory>/services so that every process can read it. The service
// process rewrites it whole on each status change (a temporary file renamed
// over the old one, so readers see one version or the other); StartService
// writes the first one. The file name is the service name folded to lower
// case, so names compare case-insensitively here as in the registry.
//
// A service's process is the program of its ImagePath itself: a script that
// executes another program is not one.
//
// A process is named by its id and its start time (clock ticks since boot,
// from /proc/<pid>/stat), so a reused process id is never taken for the
// service.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace svc {

// The environment variable through which StartService tells a program the
// service it runs as. Without it StartServiceCtrlDispatcher fails.
inline constexpr char kServiceNameVariable[] = "VELMORA_SERVICE_NAME";

struct CServiceRuntimeState {
    DWORD currentState = 1; // SERVICE_STOPPED
    DWORD controlsAccepted = 0;
    DWORD win32ExitCode = 0;
    DWORD serviceSpecificExitCode = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
    DWORD processId = 0;
    ULONGLONG startTime = 0;
    // Counts the controls whose handler has returned, so that a controller
    // can wait for its control to be handled.
    DWORD controlsHandled = 0;
};

class CServiceStatusFile {
public:
    explicit CServiceStatusFile(const std::string& serviceName);

    // false when there is no file or it cannot be read (a service that never
    // ran); the state is then the default, stopped one.
    bool Read(CServiceRuntimeState& state) const;
    // Returns a Win32 error code.
    DWORD Write(const CServiceRuntimeState& state) const;
    void Remove() const;

    const std::string& Path() const { return m_path; }
    // Where the service process's standard output and error go.
    const std::string& LogPath() const { return m_logPath; }
    // The folder of the services' files, created when missing.
    static std::string Directory();

private:
    std::string m_path;
    std::string m_logPath;
};

// How a process id relates to a service's program.
enum class ProcessMatch {
    Gone,       // no such process, or another one started since
    Other,      // it runs another program
    Same,       // it runs the service's program
    Unverified, // it runs, but its program cannot be read (another user's)
};

// Serialises, across processes, the check that no process runs a service
// with the record of the process that starts it: StartService and the
// service process's own connection to the dispatcher both take it, so two
// processes never both start the same service.
class CServiceStartLock {
public:
    CServiceStartLock();
    CServiceStartLock(const CServiceStartLock&) = delete;
    CServiceStartLock& operator=(const CServiceStartLock&) = delete;
    ~CServiceStartLock();
    // false when the lock file could not be opened (errno tells why).
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The process's start time, false when it does not exist.
bool ProcessStartTime(DWORD pid, ULONGLONG& startTime);
// Whether the recorded process (id and start time) still runs `program`
// (an absolute path; symbolic links are resolved).
ProcessMatch MatchServiceProcess(DWORD pid, ULONGLONG startTime, const std::string& program);
// Whether a state not stopped names a process that still runs the service's
// program (or runs and cannot be read, another user's): a state left by a
// process that ended, or whose id a later process took, names none.
bool ServiceProcessRuns(const CServiceRuntimeState& state, const std::string& program);

} // namespace svc
