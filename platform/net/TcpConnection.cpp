/*
 * Runs one TCP connection through separate steps: Open makes the socket, Connect starts the
 * handshake, and WaitWritable tells how it ended. After that, each Send or Receive is meant to
 * follow a wait, because the socket itself doesn't block. Failures are returned as Winsock codes,
 * and interrupted transfers are retried inside the call.
 */
#include "platform/net/TcpConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/net/SocketErrors.h"
#include "platform/net/SocketInternals.h"

namespace net {

bool CTcpConnection::ParseIPv4(const char* text, DWORD* addressNetworkOrder)
{
    if (text == nullptr || addressNetworkOrder == nullptr || std::strlen(text) > 15) return false;
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1) return false;
    *addressNetworkOrder = address.s_addr;
    return true;
}

DWORD CTcpConnection::Open()
{
    m_socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_socket.IsValid()) return SocketErrorFromErrno(errno);
    // Requests are small and answered one at a time: send each at once.
    const int on = 1;
    ::setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 0;
}

DWORD CTcpConnection::Connect(DWORD addressNetworkOrder, WORD port)
{
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    const sockaddr_in peer = Ipv4Address(addressNetworkOrder, port);
    if (::connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    // After EINTR the kernel carries on connecting in the background, so it counts as under way
    // just like EINPROGRESS.
    if (errno == EINPROGRESS || errno == EINTR) return 0;
    return SocketErrorFromErrno(errno);
}

DWORD CTcpConnection::Wait(short events, DWORD timeoutMs)
{
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    pollfd entry{m_socket.Get(), events, 0};
    const DWORD waited = PollWait(&entry, 1, timeoutMs);
    if (waited != 0) return waited;
    // poll() reports these three flags even when they weren't asked for. A hang-up with no pending
    // error falls through to 0, so data still queued can be read.
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        if (const DWORD error = PendingSocketError(m_socket.Get()); error != 0) return error;
        // A peer's orderly end is readable: the receive then sees it.
        if (entry.revents & POLLNVAL) return WSAENOTSOCK;
    }
    return 0;
}

DWORD CTcpConnection::WaitWritable(DWORD timeoutMs)
{
    const DWORD error = Wait(POLLOUT, timeoutMs);
    if (error != 0) return error;
    // Writable alone doesn't mean connected, as a refused attempt also makes the socket writable;
    // the pending error tells the two apart.
    return PendingSocketError(m_socket.Get());
}

DWORD CTcpConnection::WaitReadable(DWORD timeoutMs)
{
    return Wait(POLLIN, timeoutMs);
}

DWORD CTcpConnection::Send(const BYTE* data, std::size_t size, std::size_t* sent)
{
    *sent = 0;
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    ssize_t n;
    // May take fewer than size bytes, so the caller goes on from *sent. A full send buffer gives
    // WSAEWOULDBLOCK.
    do n = ::send(m_socket.Get(), data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return SocketErrorFromErrno(errno);
    *sent = static_cast<std::size_t>(n);
    return 0;
}

DWORD CTcpConnection::Receive(BYTE* data, std::size_t size, std::size_t* received)
{
    return Receive(data, size, received, 0);
}

DWORD CTcpConnection::ReceiveReady(BYTE* data, std::size_t size, std::size_t* received)
{
    // The flag keeps this call from waiting even if Attach was given a blocking socket.
    return Receive(data, size, received, MSG_DONTWAIT);
}

DWORD CTcpConnection::Receive(BYTE* data, std::size_t size, std::size_t* received, int flags)
{
    *received = 0;
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    ssize_t n;
    // A size of 0 would also yield 0 bytes, so callers need a non-empty buffer to recognise the
    // peer's end.
    do n = ::recv(m_socket.Get(), data, size, flags);
    while (n < 0 && errno == EINTR);
    if (n < 0) return SocketErrorFromErrno(errno);
    *received = static_cast<std::size_t>(n);
    return 0;
}

void CTcpConnection::AcknowledgeNow()
{
    // Sends a pending acknowledgement at once (the kernel drops this mode
    // by itself).
    const int on = 1;
    ::setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

} // namespace net
