// What the exporter's files share: the bounds of its sockets and the
// blocking sends and settings of its handshakes and lanes.
#pragma once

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
