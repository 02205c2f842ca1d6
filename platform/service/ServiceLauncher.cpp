#include "platform/service/ServiceLauncher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/service/ServiceStatusFile.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinError.h"

extern char** environ;

namespace svc {

namespace {

// Owns a file descriptor.
class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd() { Close(); }
    int Get() const { return m_fd; }
    int* Put() { return &m_fd; }
    void Close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

bool ReadAll(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const void* data, size_t size)
{
    while (::write(fd, data, size) < 0 && errno == EINTR) {}
}

// The environment of the service: the caller's, with the service's name and
// the state directory set.
std::vector<std::string> ServiceEnvironment(const std::string& serviceName)
{
    const std::string nameKey = std::string(kServiceNameVariable) + "=";
    const std::string dirKey = "VELMORA_STATE_DIR=";
    std::vector<std::string> env;
    for (char** var = environ; var && *var; ++var) {
        std::string entry(*var);
        if (entry.rfind(nameKey, 0) != 0 && entry.rfind(dirKey, 0) != 0) env.push_back(std::move(entry));
    }
    env.push_back(nameKey + serviceName);
    env.push_back(dirKey + win::StateDirectory());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunProgram(int goFd, int reportFd, int nullFd, int logFd, char* const* argv, char* const* envp)
{
    char go = 0;
    ssize_t n;
    while ((n = ::read(goFd, &go, 1)) < 0 && errno == EINTR) {}
    if (n != 1) ::_exit(127);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    // No descriptor of the caller's (sockets, databases) reaches the service.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    if (::chdir("/") != 0) ::_exit(127);
    ::execve(argv[0], argv, envp);
    int err = errno;
    WriteAll(reportFd, &err, sizeof err);
    ::_exit(127);
}

} // namespace

DWORD LaunchDetached(const std::vector<std::string>& args, const std::string& serviceName, const std::string& logPath,
                     const std::function<DWORD(DWORD pid)>& beforeRun)
{
    if (args.empty() || args[0].empty() || args[0][0] != '/') return ERROR_BAD_PATHNAME;

    // Everything the child needs is made before fork: a multithreaded
    // process may only make async-signal-safe calls in the child.
    std::vector<std::string> argStrings = args;
    std::vector<std::string> envStrings = ServiceEnvironment(serviceName);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);

    CFd nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    CFd logFd(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (nullFd.Get() < 0 || logFd.Get() < 0) return win::Win32ErrorFromErrno(errno);
    int goPipe[2];
    int reportPipe[2];
    if (::pipe2(goPipe, O_CLOEXEC) != 0) return win::Win32ErrorFromErrno(errno);
    CFd goRead(goPipe[0]);
    CFd goWrite(goPipe[1]);
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) return win::Win32ErrorFromErrno(errno);
    CFd reportRead(reportPipe[0]);
    CFd reportWrite(reportPipe[1]);

    // The intermediate child starts the session, forks the service process,
    // reports its id and ends, so the service is nobody's child here.
    pid_t middle = ::fork();
    if (middle < 0) return win::Win32ErrorFromErrno(errno);
    if (middle == 0) {
        // The service must hold no write end of the go pipe, or it would
        // never see the pipe close.
        ::close(goWrite.Get());
        ::close(reportRead.Get());
        ::setsid();
        pid_t service = ::fork();
        if (service == 0)
            RunProgram(goRead.Get(), reportWrite.Get(), nullFd.Get(), logFd.Get(), argv.data(), envp.data());
        if (service > 0) WriteAll(reportWrite.Get(), &service, sizeof service);
        ::_exit(service > 0 ? 0 : 1);
    }
    goRead.Close();
    reportWrite.Close();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    pid_t service = 0;
    if (!ReadAll(reportRead.Get(), &service, sizeof service)) return ERROR_SERVICE_NO_THREAD;

    // Closing the go pipe unwritten ends the waiting process.
    if (DWORD rc = beforeRun(static_cast<DWORD>(service)); rc != ERROR_SUCCESS) return rc;
    char go = 1;
    WriteAll(goWrite.Get(), &go, 1);
    goWrite.Close();

    // End of file: the program runs (the report pipe closed on exec).
    int execError = 0;
    if (ReadAll(reportRead.Get(), &execError, sizeof execError)) return win::Win32ErrorFromErrno(execError);
    return ERROR_SUCCESS;
}

} // namespace svc
