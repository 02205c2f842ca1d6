/*
 * Stores a service's runtime state as key=value lines and checks it against /proc to tell whether
 * the recorded process still runs. One field table drives both writing and parsing, so the two
 * directions share keys and order. The recorded process id and start time go through the matching
 * functions, which look at the start time before the executable path. A separate lock file in the
 * same folder serialises starters across processes; reading and writing the state do not take it.
 */
#include "platform/service/ServiceStatusFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/service/WinSvc.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinError.h"

namespace svc {

namespace {

// Lower-case ASCII letters, digits, '.', '_' and '-' stay; every other byte
// becomes %XX, so any service name is one plain file name.
std::string FileNameFor(const std::string& serviceName)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : serviceName) {
        // Folding comes before the test, so "My Svc" and "MY SVC" both give "my%20svc". A '%' in
        // the name becomes "%25", which keeps escapes distinct from literal text.
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
            name.push_back(static_cast<char>(c));
        } else {
            name.push_back('%');
            name.push_back(kHex[c >> 4]);
            name.push_back(kHex[c & 15]);
        }
    }
    return name;
}

// Exactly one of the two member pointers is set in each entry; Read and Write test `wide` and
// otherwise use `narrow`.
struct CField {
    const char* key;
    ULONGLONG CServiceRuntimeState::*wide;
    DWORD CServiceRuntimeState::*narrow;
};

const CField kFields[] = {
    {"state", nullptr, &CServiceRuntimeState::currentState},
    {"controls", nullptr, &CServiceRuntimeState::controlsAccepted},
    {"exit", nullptr, &CServiceRuntimeState::win32ExitCode},
    {"specific", nullptr, &CServiceRuntimeState::serviceSpecificExitCode},
    {"checkpoint", nullptr, &CServiceRuntimeState::checkPoint},
    {"waithint", nullptr, &CServiceRuntimeState::waitHint},
    {"pid", nullptr, &CServiceRuntimeState::processId},
    {"starttime", &CServiceRuntimeState::startTime, nullptr},
    {"handled", nullptr, &CServiceRuntimeState::controlsHandled},
};

} // namespace

CServiceStatusFile::CServiceStatusFile(const std::string& serviceName)
{
    const std::string base = Directory() + "/" + FileNameFor(serviceName);
    m_path = base + ".status";
    m_logPath = base + ".log";
}

std::string CServiceStatusFile::Directory()
{
    std::string dir = win::StateDirectory() + "/services";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

bool CServiceStatusFile::Read(CServiceRuntimeState& state) const
{
    // Reset first, and parse into a separate object, so that each false return leaves the default
    // stopped state, not a half-read one.
    state = CServiceRuntimeState{};
    std::ifstream in(m_path);
    if (!in) return false;
    CServiceRuntimeState read;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Lines without '=' and unknown keys are skipped, and absent keys keep their defaults, so
        // the set of fields may differ between writer and reader.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        char* end = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(line.c_str() + eq + 1, &end, 10);
        // One malformed number rejects the whole file: out of range, no digits ("pid="), or
        // trailing text ("pid=12x").
        if (errno != 0 || end == line.c_str() + eq + 1 || *end != '\0') return false;
        for (const CField& field : kFields) {
            if (key != field.key) continue;
            if (field.wide)
                read.*field.wide = value;
            else
                read.*field.narrow = static_cast<DWORD>(value);
        }
    }
    state = read;
    return true;
}

DWORD CServiceStatusFile::Write(const CServiceRuntimeState& state) const
{
    std::ostringstream text;
    for (const CField& field : kFields)
        text << field.key << '=' << (field.wide ? state.*field.wide : ULONGLONG(state.*field.narrow)) << '\n';
    const std::string data = text.str();

    std::ostringstream temp;
    // Process and thread id keep concurrent writers off each other's temporary file. It sits
    // beside the target because rename cannot cross file systems.
    temp << m_path << ".tmp." << ::getpid() << '.' << std::this_thread::get_id();
    const std::string tempPath = temp.str();
    int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return win::Win32ErrorFromErrno(errno);
    bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    int err = written ? 0 : (errno ? errno : EIO);
    // close may report a delayed write error, so it must succeed before the rename; an earlier
    // write error is kept.
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (written && ::rename(tempPath.c_str(), m_path.c_str()) == 0) return ERROR_SUCCESS;
    // Saved before unlink, which may overwrite errno.
    if (written) err = errno;
    ::unlink(tempPath.c_str());
    return win::Win32ErrorFromErrno(err);
}

void CServiceStatusFile::Remove() const
{
    ::unlink(m_path.c_str());
}

CServiceStartLock::CServiceStartLock()
    // Read-only: a service that runs as another account than the one that
    // made the file takes the lock too.
    : m_fd(::open((CServiceStatusFile::Directory() + "/.start.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644))
{
    // Blocks until the lock is free and retries when a signal interrupts. On another failure the
    // descriptor is dropped so that Held() is false, with errno restored after close.
    while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
    }
}

CServiceStartLock::~CServiceStartLock()
{
    // Closing releases the flock, unless a forked child still holds a copy of the descriptor;
    // O_CLOEXEC drops such a copy at exec.
    if (m_fd >= 0) ::close(m_fd);
}

bool ProcessStartTime(DWORD pid, ULONGLONG& startTime)
{
    if (pid == 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The command name in parentheses may hold blanks: fields are counted
    // from the last ')'. Then come the state (field 3) ... the start time
    // (field 22).
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream fields(stat.substr(paren + 1));
    std::string state;
    fields >> state;
    // A zombie or dead process can still have a stat entry, but its program no longer runs.
    if (state == "Z" || state == "X") return false;
    std::string skipped;
    // Skips the 18 fields 4 to 21, so the next read is field 22. A line that is too short fails
    // that read.
    for (int field = 4; field < 22; ++field) fields >> skipped;
    ULONGLONG ticks = 0;
    if (!(fields >> ticks)) return false;
    startTime = ticks;
    return true;
}

ProcessMatch MatchServiceProcess(DWORD pid, ULONGLONG startTime, const std::string& program)
{
    ULONGLONG actualStart = 0;
    // The start time is compared first: a reused id has another one and counts as Gone, whatever
    // program it runs.
    if (!ProcessStartTime(pid, actualStart) || actualStart != startTime) return ProcessMatch::Gone;

    std::vector<char> exe(PATH_MAX + 1);
    ssize_t size = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe.data(), exe.size() - 1);
    // The process may end after the start time check, which gives ENOENT or ESRCH; other errors,
    // such as EACCES, only mean that the link is unreadable.
    if (size < 0) return errno == ENOENT || errno == ESRCH ? ProcessMatch::Gone : ProcessMatch::Unverified;
    std::string running(exe.data(), static_cast<size_t>(size));
    // A program replaced on disk while it runs shows as "<path> (deleted)".
    const std::string deleted = " (deleted)";
    if (running.size() > deleted.size() &&
        running.compare(running.size() - deleted.size(), deleted.size(), deleted) == 0)
        running.resize(running.size() - deleted.size());

    // The exe link holds a resolved path, so the expected one is resolved too. When realpath
    // fails, for instance because the file was removed, the path is compared as given.
    std::string expected = program;
    if (char* resolved = ::realpath(program.c_str(), nullptr)) {
        expected = resolved;
        std::free(resolved);
    }
    return running == expected ? ProcessMatch::Same : ProcessMatch::Other;
}

bool ServiceProcessRuns(const CServiceRuntimeState& state, const std::string& program)
{
    if (state.currentState == SERVICE_STOPPED) return false;
    const ProcessMatch match = MatchServiceProcess(state.processId, state.startTime, program);
    // An unreadable process counts as running, since its id and start time already matched.
    // Process id 0 gives Gone, hence false.
    return match == ProcessMatch::Same || match == ProcessMatch::Unverified;
}

} // namespace svc
