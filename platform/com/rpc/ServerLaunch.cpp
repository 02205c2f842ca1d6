// The start of local servers. A server is started as posix_spawn starts a
// program, twice over: a first child that shares this process's memory (so
// no page tables are copied) starts a session of its own and, from it, a
// second such child that execs the server; the first then ends, so that the
// server is nobody's child here. Each child holds up its parent until it
// has exec'd or ended, and shares results through memory.
#include "platform/com/rpc/ServerLaunch.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win/ComErrors.h"
#include "platform/win/WinString.h"

extern char** environ;
// glibc's own name of clone(). Sanitizers intercept clone() and treat the
// child as a fork, resetting their state, which a child that shares this
// process's memory would reset for this process too.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace com::rpc {
namespace {

// Splits a command line into words: blanks separate them, double quotes
// group them.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) words.push_back(std::move(word));
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(std::move(word));
    return words;
}

// The files tried for program, in order: itself when it names a folder,
// else each folder of PATH (an empty entry is the current folder).
std::vector<std::string> ProgramPaths(const std::string& program)
{
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> paths;
    for (size_t start = 0;;) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        paths.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return paths;
}

// What the children read and write. They run in this process's memory
// until the server execs, with every signal blocked, and use system calls
// only: no library state of this process is touched.
struct CLaunch {
    const char* const* paths = nullptr; // null-terminated
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    sigset_t callerMask{};
    char* serverStack = nullptr; // top of the second child's stack
    pid_t server = 0;
    int error = 0;
};

// The kernel's sigaction record and signal-set size.
struct CKernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};
constexpr long kKernelSigsetBytes = 8;

// Both children are kept out of the sanitizers: they run on stacks of
// their own, in memory the caller's thread owns while it waits for them.
__attribute__((no_sanitize("address", "thread", "undefined"))) int ExecServer(void* arg)
{
    auto* launch = static_cast<CLaunch*>(arg);
    // The caller's handlers must not run here: caught signals go back to
    // their default before the caller's mask is restored (ignored ones stay
    // ignored, as across exec).
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        CKernelSigaction old{};
        if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, kKernelSigsetBytes) != 0) continue;
        if (old.handler == SIG_DFL || old.handler == SIG_IGN) continue;
        CKernelSigaction byDefault{};
        byDefault.handler = SIG_DFL;
        ::syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, kKernelSigsetBytes);
    }
    const int null = int(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR));
    if (null >= 0) {
        ::syscall(SYS_dup2, null, 0);
        ::syscall(SYS_dup2, null, 1);
        if (null > 1) ::syscall(SYS_close, null);
    }
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &launch->callerMask, nullptr, kKernelSigsetBytes);
    // As execvp: on to the next folder while the file is not there or may
    // not be run; any other failure ends the search.
    int error = ENOENT;
    for (const char* const* path = launch->paths; *path != nullptr; ++path) {
        ::syscall(SYS_execve, *path, launch->argv, launch->envp);
        error = errno;
        if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ESTALE && error != ENODEV &&
            error != ETIMEDOUT)
            break;
    }
    launch->error = error != 0 ? error : ENOENT;
    ::syscall(SYS_exit_group, 127);
    return 127;
}

__attribute__((no_sanitize("address", "thread", "undefined"))) int StartSession(void* arg)
{
    auto* launch = static_cast<CLaunch*>(arg);
    ::syscall(SYS_setsid);
    // Returns once the server has exec'd or failed to.
    const pid_t server = __clone(ExecServer, launch->serverStack, CLONE_VM | CLONE_VFORK | SIGCHLD, launch);
    if (server < 0) launch->error = errno;
    launch->server = server < 0 ? 0 : server;
    return 0;
}

} // namespace

HRESULT LaunchLocalServer(const std::u16string& commandLine, pid_t& pid)
{
    pid = 0;
    std::vector<std::string> words = SplitCommandLine(win::Utf16ToUtf8(commandLine));
    if (words.empty() || words[0].empty()) return CO_E_SERVER_EXEC_FAILURE;
    const std::vector<std::string> paths = ProgramPaths(words[0]);
    words.push_back("-Embedding");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<const char*> pathList;
    for (const auto& p : paths) pathList.push_back(p.c_str());
    pathList.push_back(nullptr);

    constexpr size_t kStackBytes = 64 * 1024;
    void* stacks =
        ::mmap(nullptr, 2 * kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED) return CO_E_SERVER_EXEC_FAILURE;
    CLaunch launch;
    launch.paths = pathList.data();
    launch.argv = argv.data();
    launch.envp = environ;
    launch.serverStack = static_cast<char*>(stacks) + 2 * kStackBytes;
    char* sessionStack = static_cast<char*>(stacks) + kStackBytes;

    // No handler of this process may run in the children while they share
    // its memory; the server gets this thread's mask back before it execs.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &launch.callerMask);
    // Returns once the first child has ended (it never execs).
    const pid_t child = __clone(StartSession, sessionStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
    ::pthread_sigmask(SIG_SETMASK, &launch.callerMask, nullptr);
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    ::munmap(stacks, 2 * kStackBytes);
    if (child <= 0 || launch.server <= 0 || launch.error != 0) return CO_E_SERVER_EXEC_FAILURE;
    pid = launch.server;
    return S_OK;
}

} // namespace com::rpc
