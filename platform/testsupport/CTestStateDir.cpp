#include "platform/testsupport/CTestStateDir.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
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

} // namespace

std::vector<pid_t> ProcessesUsingStateDir(const std::string& dir)
{
    const std::string marker = "VELMORA_STATE_DIR=" + dir;
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        if (pid == ::getpid()) continue;
        std::string environment = EnvironmentOf(entry.path());
        // A process in the middle of exec shows an empty environment for a
        // moment (its parent is let go before the new image's environment is
        // set up): look again while it has a program but no environment.
        // Kernel threads and zombies have no program and are skipped at once.
        std::error_code noProgram;
        for (int tries = 0; environment.empty() && tries < 500; ++tries) {
            if (std::filesystem::read_symlink(entry.path() / "exe", noProgram).empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            environment = EnvironmentOf(entry.path());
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

} // namespace

CTestStateDir::CTestStateDir(std::string_view prefix) : CTempDir(prefix)
{
    ::setenv("VELMORA_STATE_DIR", Path().c_str(), 1);
}

CTestStateDir::~CTestStateDir()
{
    // A process still at work in the folder (an idle local server waiting
    // for its time-out, say) would write into it while it is removed.
    EndProcesses();
}

void CTestStateDir::EndProcesses() const
{
    for (pid_t pid : ProcessesUsingStateDir(Path()))
        if (!SignalAndWait(pid, SIGTERM, 2000)) SignalAndWait(pid, SIGKILL, 5000);
}

} // namespace test
