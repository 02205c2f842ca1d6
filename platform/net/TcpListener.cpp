/*
 * Opens a listening socket in one call and passes accepted connections to CTcpConnection objects,
 * which then own them. Accept doesn't wait; a caller can poll the descriptor from Get first.
 */
#include "platform/net/TcpListener.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/net/SocketErrors.h"
#include "platform/net/SocketInternals.h"

namespace net {

DWORD CTcpListener::Listen(DWORD addressNetworkOrder, WORD port)
{
    m_socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_socket.IsValid()) return SocketErrorFromErrno(errno);
    const int on = 1;
    const sockaddr_in local = Ipv4Address(addressNetworkOrder, port);
    // Address reuse has to be set before bind to have an effect on it. The chain stops at the
    // first failure, so errno belongs to that call.
    if (::setsockopt(m_socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(m_socket.Get(), SOMAXCONN) != 0) {
        // Saved before Reset, whose close() may overwrite errno.
        const DWORD error = SocketErrorFromErrno(errno);
        m_socket.Reset();
        return error;
    }
    return 0;
}

DWORD CTcpListener::Accept(CTcpConnection& connection)
{
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    int fd;
    // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so it is asked
    // for here.
    do fd = ::accept4(m_socket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return SocketErrorFromErrno(errno);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // From here the connection owns fd, and any socket it held before is closed.
    connection.Attach(CSocketHandle(fd));
    return 0;
}

} // namespace net
