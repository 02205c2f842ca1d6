/*
 * Implements the descriptor owner's close-and-replace step and the helpers that work on bare
 * descriptors, along with the errno translation the socket classes use for their results. The
 * helpers take a descriptor without owning it; only CreateSocketPair hands new ones to owners.
 */
#include "platform/net/SocketHandle.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/SocketErrors.h"

namespace net {

DWORD SocketErrorFromErrno(int error)
{
    switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this label covers both.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // EINVAL itself lands here too. The result is never 0, so an unlisted error can't pass for
    // success.
    default: return WSAEINVAL;
    }
}

void CSocketHandle::Reset(int fd)
{
    // 0 is a valid descriptor, so only negative values mean empty. The old descriptor is closed
    // first, so fd must not be the one already held.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

bool CreateSocketPair(CSocketHandle& first, CSocketHandle& second)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    first.Reset(fds[0]);
    second.Reset(fds[1]);
    return true;
}

bool SendAll(int fd, const BYTE* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A send may take only part: if 4 of 10 bytes go, the next round starts at byte 4 with 6
        // left.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t ReceiveAvailable(int fd, BYTE* data, std::size_t size)
{
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::recv(fd, data + total, size - total, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // The peer's end, an empty queue and an error all stop the loop alike; bytes already read
        // are still counted.
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

void ShutdownSocket(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
}

WORD LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace net
