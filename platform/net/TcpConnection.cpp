#include "platform/net/TcpConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/net/SocketErrors.h"

namespace net {

bool CTcpConnection::ParseIPv4(const char* text, DWORD* addressNetworkOrder)
{
    if (text == nullptr || addressNetworkOrder == nullptr || std::strlen(text) > 15)
        return false;
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1)
        return false;
    *addressNetworkOrder = address.s_addr;
    return true;
}

DWORD CTcpConnection::Open()
{
    m_socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_socket.IsValid())
        return SocketErrorFromErrno(errno);
    // Requests are small and answered one at a time: send each at once.
    const int on = 1;
    ::setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 0;
}

DWORD CTcpConnection::Connect(DWORD addressNetworkOrder, WORD port)
{
    if (!m_socket.IsValid())
        return WSAENOTSOCK;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = addressNetworkOrder;
    if (::connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return 0;
    if (errno == EINPROGRESS || errno == EINTR)
        return 0;
    return SocketErrorFromErrno(errno);
}

DWORD CTcpConnection::Wait(short events, DWORD timeoutMs)
{
    if (!m_socket.IsValid())
        return WSAENOTSOCK;
    pollfd entry{m_socket.Get(), events, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        const int waitMs = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        const int n = ::poll(&entry, 1, waitMs);
        if (n > 0)
            break;
        if (n == 0) {
            if (waitMs == 0)
                return kErrorTimeout;
            continue;  // woken early: wait out the rest
        }
        if (errno != EINTR)
            return SocketErrorFromErrno(errno);
    }
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
            return SocketErrorFromErrno(error);
        // A peer's orderly end is readable: the receive then sees it.
        if (entry.revents & POLLNVAL)
            return WSAENOTSOCK;
    }
    return 0;
}

DWORD CTcpConnection::WaitWritable(DWORD timeoutMs)
{
    const DWORD error = Wait(POLLOUT, timeoutMs);
    if (error != 0)
        return error;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0)
        return SocketErrorFromErrno(pending);
    return 0;
}

DWORD CTcpConnection::WaitReadable(DWORD timeoutMs)
{
    return Wait(POLLIN, timeoutMs);
}

DWORD CTcpConnection::Send(const BYTE* data, std::size_t size, std::size_t* sent)
{
    *sent = 0;
    if (!m_socket.IsValid())
        return WSAENOTSOCK;
    ssize_t n;
    do
        n = ::send(m_socket.Get(), data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return SocketErrorFromErrno(errno);
    *sent = static_cast<std::size_t>(n);
    return 0;
}

DWORD CTcpConnection::Receive(BYTE* data, std::size_t size, std::size_t* received)
{
    return Receive(data, size, received, 0);
}

DWORD CTcpConnection::ReceiveReady(BYTE* data, std::size_t size, std::size_t* received)
{
    return Receive(data, size, received, MSG_DONTWAIT);
}

DWORD CTcpConnection::Receive(BYTE* data, std::size_t size, std::size_t* received, int flags)
{
    *received = 0;
    if (!m_socket.IsValid())
        return WSAENOTSOCK;
    ssize_t n;
    do
        n = ::recv(m_socket.Get(), data, size, flags);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return SocketErrorFromErrno(errno);
    *received = static_cast<std::size_t>(n);
    return 0;
}

}  // namespace net
