// What the service tests share: a fresh state directory per test (its path
// holds a blank, as installation paths may), running a program to capture
// its output, and waiting for a process that is not our child to end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// The processes of program that run for the state directory.
inline std::vector<pid_t> ProgramProcesses(const std::string& program, const std::string& stateDir)
{
    std::vector<pid_t> found;
    for (pid_t pid : test::ProcessesUsingStateDir(stateDir)) {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program)
            found.push_back(pid);
    }
    return found;
}

// The process of program that runs for the state directory; 0 when there
// is none.
inline pid_t FindProgramProcess(const std::string& program, const std::string& stateDir)
{
    const std::vector<pid_t> found = ProgramProcesses(program, stateDir);
    return found.empty() ? 0 : found.front();
}

// What systemd runs for a unit that sc wrote: the words of its ExecStart
// and the variables of its Environment= lines, read as systemd reads them.
struct CUnitCommand {
    std::vector<std::string> args;
    std::vector<std::string> environment; // NAME=value
};

// Double-quoted words: \" and \\ escape, %% is a percent sign, and in a
// command line $$ is a dollar sign.
inline std::vector<std::string> UnitWords(const std::string& text, bool commandLine)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"')
            quoted = !quoted;
        else if (c == '\\' && i + 1 < text.size())
            word.push_back(text[++i]);
        else if ((c == '%' || (c == '$' && commandLine)) && i + 1 < text.size() && text[i + 1] == c)
            word.push_back(text[++i]);
        else
            word.push_back(c);
    }
    if (inWord) words.push_back(word);
    return words;
}

inline CUnitCommand ReadUnitCommand(const std::string& unit)
{
    CUnitCommand command;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ExecStart=", 0) == 0) command.args = UnitWords(line.substr(10), true);
        if (line.rfind("Environment=", 0) == 0)
            for (const std::string& variable : UnitWords(line.substr(12), false))
                command.environment.push_back(variable);
    }
    return command;
}

// Starts a unit's command as systemd does: not through sc, with the unit's
// variables in place of the test's own service variables. Its output goes to
// outputPath. Returns the process, -1 when it could not start.
inline pid_t StartUnitCommand(const CUnitCommand& command, const std::string& outputPath)
{
    std::vector<std::string> env;
    for (char** var = environ; var && *var; ++var) {
        const std::string entry(*var);
        if (entry.rfind("VELMORA_SERVICE_NAME=", 0) != 0 && entry.rfind("VELMORA_STATE_DIR=", 0) != 0)
            env.push_back(entry);
    }
    env.insert(env.end(), command.environment.begin(), command.environment.end());
    std::vector<std::string> args = command.args;
    std::vector<char*> argv, envp;
    for (std::string& s : args) argv.push_back(s.data());
    for (std::string& s : env) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (argv.size() < 2) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit status of a child of ours; -1 when it was still running after
// timeoutMs (it is killed then) or did not exit by itself.
inline int WaitChild(pid_t pid, int timeoutMs)
{
    const bool ended = WaitForExit(pid, timeoutMs);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !ended || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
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

// sc query's output once the service shows state, or after some 10 s: a
// process that another program started tells nobody when it runs.
inline CRunResult QueryUntil(const std::string& name, const std::string& state)
{
    CRunResult queried;
    for (int i = 0; i < 1000; ++i) {
        queried = RunSc({"query", name});
        if (ScField(queried.out, "STATE") == state) break;
        ::usleep(10000);
    }
    return queried;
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
