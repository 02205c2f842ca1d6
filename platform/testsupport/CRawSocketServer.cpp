// The raw baseline of the activation benchmarks.
#include "platform/testsupport/CRawSocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace test {

// Starts the program with its standard output on a pipe and blocks until it prints something or
// closes that output, so m_ready is settled when the constructor returns.
CRawSocketServer::CRawSocketServer(const std::string& program, const std::string& socketPath, size_t request,
                                   size_t reply, long clients)
    : m_path(socketPath), m_request(request), m_reply(reply)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = program, socket = m_path, in = std::to_string(request), back = std::to_string(reply),
                count = std::to_string(clients);
    char* args[] = {path.data(), socket.data(), in.data(), back.data(), count.data(), nullptr};
    // The pid is reset on failure because posix_spawn leaves it unspecified then, and the
    // destructor relies on it.
    if (::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, args, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16];
    // Any output counts as the ready message. A child that ends silently gives a read of 0, which
    // needs this process's copy of the write end to be closed already.
    m_ready = m_pid > 0 && ::read(out[0], line, sizeof line) > 0;
    ::close(out[0]);
}

CRawSocketServer::~CRawSocketServer()
{
    // Without this check, kill with a pid of -1 would signal every process this one may signal.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

bool CRawSocketServer::ConnectAndCall() const
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    // One buffer serves both directions, so it takes the larger size.
    std::vector<char> buffer(std::max(m_request, m_reply));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::write(fd, buffer.data(), m_request) == ssize_t(m_request);
    // A stream may deliver the reply in pieces, such as 60 and then 40 bytes of 100; an end before
    // the last byte makes the call fail.
    for (size_t got = 0; ok && got < m_reply;) {
        ssize_t n = ::read(fd, buffer.data() + got, m_reply - got);
        ok = n > 0;
        got += ok ? size_t(n) : 0;
    }
    ::close(fd);
    return ok;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An even count takes the upper middle value: 1, 2, 3, 4 gives 3.
    return v.empty() ? 0 : v[v.size() / 2];
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WaitForProcessEnd(pid_t pid)
{
    // A pidfd becomes readable when its process ends, even for a process that is not a child,
    // which waitpid cannot wait for.
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ::close(fd);
}

} // namespace test
