#include "platform/testsupport/CTestStateDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/ProcessStatus.h"

namespace test {

namespace {

std::string EnvironmentOf(const std::filesystem::path& process)
{
    std::ifstream in(process / "environ", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool HasVariable(const std::string& environment, const std::string& marker)
{
    for (size_t at = 0; at < environment.size();) {
        const size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, end - at, marker) == 0) return true;
        at = end + 1;
    }
    return false;
}

// The processes of the system, this one among them.
std::vector<pid_t> AllProcesses()
{
    std::vector<pid_t> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) all.push_back(pid_t(std::stol(name)));
    }
    return all;
}

} // namespace

std::vector<pid_t> ProcessesUsingStateDir(const std::string& dir)
{
    const std::string marker = "VELMORA_STATE_DIR=" + dir;
    std::vector<pid_t> found;
    for (const pid_t pid : AllProcesses()) {
        if (pid == ::getpid()) continue;
        const std::filesystem::path process = "/proc/" + std::to_string(pid);
        std::string environment = EnvironmentOf(process);
        // A process in the middle of exec shows an empty environment for a
        // moment (its parent is let go before the new image's environment is
        // set up): look again while it has a program but no environment.
        // Kernel threads and zombies have no program and are skipped at once.
        std::error_code noProgram;
        for (int tries = 0; environment.empty() && tries < 500; ++tries) {
            if (std::filesystem::read_symlink(process / "exe", noProgram).empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            environment = EnvironmentOf(process);
        }
        if (HasVariable(environment, marker)) found.push_back(pid);
    }
    return found;
}

namespace {

// Signals a process and waits up to timeoutMs for it to end; true when it did.
bool SignalAndWait(pid_t pid, int signal, int timeoutMs)
{
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true; // already gone
    ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, timeoutMs) > 0;
    ::close(fd);
    return ended;
}

// The ended processes left to this one as their reaper: those of a session
// of their own (a server that COM started, a service), whose starter ended
// before them.
std::vector<pid_t> EndedAdoptedProcesses()
{
    const long self = ::getpid();
    const long session = ::getsid(0);
    std::vector<pid_t> found;
    for (const pid_t pid : AllProcesses()) {
        if (ProcessStatus(pid, "PPid") != self || ProcessStatus(pid, "NSsid") == session) continue;
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            found.push_back(pid);
    }
    return found;
}

std::string ProgramName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Reaps an ended process. One that was asked to end fails the test when it
// ended with a failure status (the sanitizers' reports among them) or by a
// signal other than those that end a process on request; one that ended
// on its own may have been meant to fail.
void CheckEnd(pid_t pid, bool asked)
{
    const std::string program = ProgramName(pid);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid || !asked) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        ADD_FAILURE() << program << " (process " << pid << ") exited with status " << WEXITSTATUS(status)
                      << " (a sanitizer's report, if any, is kept by log_path in ASAN_OPTIONS)";
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM && WTERMSIG(status) != SIGKILL)
        ADD_FAILURE() << program << " (process " << pid << ") ended by signal " << WTERMSIG(status);
}

} // namespace

CTestStateDir::CTestStateDir(std::string_view prefix) : CTempDir(prefix)
{
    ::setenv("VELMORA_STATE_DIR", Path().c_str(), 1);
    // The servers and services a test starts are no child of its own: as
    // their reaper, this process sees how they end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

CTestStateDir::~CTestStateDir()
{
    // A process still at work in the folder (an idle local server waiting
    // for its time-out, say) would write into it while it is removed.
    EndProcesses();
}

void CTestStateDir::EndProcesses() const
{
    // A server under a sanitizer takes a few seconds to stop and check
    // itself for leaks.
    const std::vector<pid_t> asked = ProcessesUsingStateDir(Path());
    for (pid_t pid : asked)
        if (!SignalAndWait(pid, SIGTERM, 10000)) SignalAndWait(pid, SIGKILL, 5000);
    for (pid_t pid : EndedAdoptedProcesses()) CheckEnd(pid, std::find(asked.begin(), asked.end(), pid) != asked.end());
}

} // namespace test
