// What the service tests share: a fresh state directory per test (its path
// holds a blank, as installation paths may), running a program to capture
// its output, and waiting for a process that is not our child to end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"

extern char** environ;

// A fresh state directory whose path holds a blank, with no service name
// inherited from the environment.
class CServiceTestDir : public test::CTestStateDir {
public:
    CServiceTestDir() : CTestStateDir("service test") { ::unsetenv("VELMORA_SERVICE_NAME"); }
};

struct CRunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program directly (no shell) and collects its output.
inline CRunResult RunProgram(const std::vector<std::string>& args)
{
    CRunResult result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (rc == 0 && open > 0 && ::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

inline CRunResult RunSc(const std::vector<std::string>& args)
{
    std::vector<std::string> full{SC_TOOL_PROGRAM};
    full.insert(full.end(), args.begin(), args.end());
    return RunProgram(full);
}

// Waits for any process (ours or not) to end; false when it still runs
// after timeoutMs.
inline bool WaitForExit(pid_t pid, int timeoutMs)
{
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true; // already gone
    pollfd p{fd, POLLIN, 0};
    bool ended = ::poll(&p, 1, timeoutMs) > 0;
    ::close(fd);
    return ended;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process of program that runs for the state directory; 0 when there
// is none.
inline pid_t FindProgramProcess(const std::string& program, const std::string& stateDir)
{
    for (pid_t pid : test::ProcessesUsingStateDir(stateDir)) {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program) return pid;
    }
    return 0;
}

// The value after "LABEL : " in sc's output, or "" when absent.
inline std::string ScField(const std::string& output, const std::string& label)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(label);
        size_t colon = line.find(": ", at == std::string::npos ? 0 : at);
        if (at != std::string::npos && colon != std::string::npos && line.find_first_not_of(' ') == at)
            return line.substr(colon + 2);
    }
    return {};
}

// A value of HKEY_CLASSES_ROOT as text; "<none>" when the key or value is missing.
inline std::string ClassesValue(const std::string& path, const char* name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
    char data[512] = {};
    DWORD size = sizeof data - 1;
    const LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(data) : "<none>";
}

inline bool ClassesKeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}
