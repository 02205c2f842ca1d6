/*
 * Waits on descriptors with poll() under one fixed deadline and reads a socket's pending error.
 * WaitAnyReadable builds its entries and leaves the waiting to PollWait, as the connection and
 * datagram classes do.
 */
#include "platform/net/SocketInternals.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <sys/socket.h>

#include "platform/net/SocketErrors.h"
#include "platform/net/SocketHandle.h"

namespace net {

DWORD PollWait(pollfd* entries, nfds_t count, DWORD timeoutMs)
{
    const bool forever = timeoutMs == INFINITE;
    // Fixed once, on a clock that is never set back, so repeated interruptions can't lengthen the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            // With a time-out of 250 and a signal after 100 ms, the next poll gets about 150.
            // Longer waits than INT_MAX are done in pieces, since a negative value would mean for
            // ever.
            waitMs = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        const int n = ::poll(entries, count, waitMs);
        if (n > 0) return 0;
        if (n == 0) {
            if (waitMs == 0) return kErrorTimeout;
            continue; // woken early: wait out the rest
        }
        if (errno != EINTR) return SocketErrorFromErrno(errno);
    }
}

DWORD PendingSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call won't see the same error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return SocketErrorFromErrno(errno);
    return SocketErrorFromErrno(error);
}

DWORD WaitAnyReadable(const std::vector<int>& fds, DWORD timeoutMs, std::vector<bool>& ready)
{
    std::vector<pollfd> entries;
    for (int fd : fds) entries.push_back({fd, POLLIN, 0});
    ready.assign(fds.size(), false);
    const DWORD error = PollWait(entries.data(), entries.size(), timeoutMs);
    if (error != 0) return error;
    // Hang-up and error flags count as well as POLLIN, so an ended socket is marked ready.
    for (std::size_t i = 0; i < entries.size(); ++i) ready[i] = entries[i].revents != 0;
    return 0;
}

} // namespace net
