/*
 * Starts a program with posix_spawn over two pipes and keeps its pid and this process's pipe ends
 * together in m_handles. Write feeds the input pipe; ReadLine cuts lines from m_pending and
 * refills it from the output pipe. Kill and Detach leave a pid of -1, so the destructor does not
 * signal or reap that process again.
 */
#include "CChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace test {

namespace {

void Close(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& args, EndBy endBy, char* const* environment)
    : m_endBy(endBy)
{
    if (args.empty()) return;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        Close(in[0]);
        Close(in[1]);
        return;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copies on 0 and 1 open across exec; the originals close.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const bool spawned =
        ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment ? environment : environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must close here: while this process held out[1], ReadLine would never see
    // the end of the output.
    Close(in[0]);
    Close(out[1]);
    if (!spawned) {
        Close(in[1]);
        Close(out[0]);
        return;
    }
    m_handles = {pid, in[1], out[0]};
}

CChildProcess::~CChildProcess()
{
    // Both ends close before the wait: a child that reads until its input ends would otherwise
    // never finish, and one that writes could block on a full pipe.
    Close(m_handles.input);
    Close(m_handles.output);
    if (m_handles.pid <= 0) return;
    if (m_endBy == EndBy::Kill) ::kill(m_handles.pid, SIGKILL);
    while (::waitpid(m_handles.pid, nullptr, 0) < 0 && errno == EINTR) {}
}

bool CChildProcess::Write(std::string_view text)
{
    while (!text.empty()) {
        // A pipe may take only part of the text; the loop then goes on with the rest.
        const ssize_t written = m_handles.input >= 0 ? ::write(m_handles.input, text.data(), text.size()) : -1;
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(size_t(written));
    }
    return true;
}

std::string CChildProcess::ReadLine()
{
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        char chunk[512];
        const ssize_t got = m_handles.output >= 0 ? ::read(m_handles.output, chunk, sizeof chunk) : 0;
        if (got < 0 && errno == EINTR) continue;
        // At the end of the output, or on a read error, the unfinished rest is handed over: output
        // "a\nb" gives "a", then "b", then empty strings.
        if (got <= 0) return std::exchange(m_pending, {});
        m_pending.append(chunk, size_t(got));
    }
}

// The pipes stay open, so ReadLine can still return what the child wrote before it was killed.
void CChildProcess::Kill()
{
    if (m_handles.pid <= 0) return;
    ::kill(m_handles.pid, SIGKILL);
    while (::waitpid(m_handles.pid, nullptr, 0) < 0 && errno == EINTR) {}
    m_handles.pid = -1;
}

CChildProcess::CHandles CChildProcess::Detach()
{
    m_pending.clear();
    return std::exchange(m_handles, {});
}

} // namespace test
