// What the exporter's files share: the bounds of its sockets and the
// blocking sends and settings of its handshakes and lanes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

namespace com::rpc {

// A lane's or dialled peer that does not take a frame for this long is cut
// off (the calling thread itself waits for it).
inline constexpr int kSendTimeoutMs = 30000;
inline constexpr size_t kReadChunk = 64 * 1024;

inline std::atomic<DWORD> g_handshakeTimeoutMs{10000};
// How long a pool thread that ran a lane's call waits on the lane for the
// next before it goes back to the pool.
inline std::atomic<DWORD> g_laneWaitMs{1};

inline void SetTimeout(int fd, int option, int milliseconds)
{
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Only the same user and root may talk to an exporter.
inline bool PeerAllowed(int fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

// recv() that first waits up to timeoutMs (-1: without bound) for input;
// -1 with EAGAIN when none came. A thread asleep in recv() is also woken
// each time the peer takes bytes that this end sent (their room is free
// again), only to find nothing and sleep again: with a call's reply
// awaited while the peer reads its request, that is a wake-up and a
// context switch more per call. poll() for input sleeps through those.
inline ssize_t RecvWhenReadable(int fd, void* p, size_t n, int timeoutMs)
{
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, timeoutMs);
    if (ready < 0) return -1;
    if (ready == 0) {
        errno = EAGAIN;
        return -1;
    }
    return ::recv(fd, p, n, MSG_DONTWAIT);
}

inline bool SendFully(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

} // namespace com::rpc
