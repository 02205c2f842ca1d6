/*
 * Sends and receives single IPv4 datagrams on one non-blocking socket. Open comes first, then the
 * options, then Bind; receiving is a WaitReadable followed by ReceiveFrom. Each call between these
 * checks for an open socket and returns WSAENOTSOCK without one.
 */
#include "platform/net/UdpSocket.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net/SocketErrors.h"
#include "platform/net/SocketInternals.h"

namespace net {

DWORD CUdpSocket::Open()
{
    m_socket.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
    return m_socket.IsValid() ? 0 : SocketErrorFromErrno(errno);
}

// Options belong to the current socket, so a new Open loses them and they must be set again.
DWORD CUdpSocket::SetOption(int option)
{
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    const int on = 1;
    return ::setsockopt(m_socket.Get(), SOL_SOCKET, option, &on, sizeof on) == 0 ? 0 : SocketErrorFromErrno(errno);
}

DWORD CUdpSocket::EnableBroadcast()
{
    return SetOption(SO_BROADCAST);
}

DWORD CUdpSocket::EnableAddressReuse()
{
    // Must be called before Bind, which is where the option is checked.
    return SetOption(SO_REUSEADDR);
}

DWORD CUdpSocket::Bind(DWORD addressNetworkOrder, WORD port)
{
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    const sockaddr_in local = Ipv4Address(addressNetworkOrder, port);
    if (::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return SocketErrorFromErrno(errno);
    return 0;
}

DWORD CUdpSocket::SendTo(const BYTE* data, std::size_t size, DWORD addressNetworkOrder, WORD port)
{
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    const sockaddr_in peer = Ipv4Address(addressNetworkOrder, port);
    ssize_t n;
    do n = ::sendto(m_socket.Get(), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    while (n < 0 && errno == EINTR);
    if (n < 0) return SocketErrorFromErrno(errno);
    // A datagram goes out whole or not at all, so a differing count is reported as an error rather
    // than resumed.
    return static_cast<std::size_t>(n) == size ? 0 : WSAEMSGSIZE;
}

DWORD CUdpSocket::WaitReadable(DWORD timeoutMs)
{
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    pollfd entry{m_socket.Get(), POLLIN, 0};
    const DWORD waited = PollWait(&entry, 1, timeoutMs);
    if (waited != 0) return waited;
    // An error flag alone still returns 0; the ReceiveFrom that follows then reports the socket's
    // error.
    if (entry.revents & POLLNVAL) return WSAENOTSOCK;
    return 0;
}

// The outputs are zeroed first, so a failed call leaves no sender or count from an earlier
// datagram.
DWORD CUdpSocket::ReceiveFrom(BYTE* data, std::size_t size, std::size_t* received, DWORD* fromAddress, WORD* fromPort)
{
    *received = 0;
    *fromAddress = 0;
    *fromPort = 0;
    if (!m_socket.IsValid()) return WSAENOTSOCK;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ssize_t n;
    // One call takes one datagram: of 100 bytes read into a 60-byte buffer, 60 are kept and the
    // other 40 are lost. A count of 0 with result 0 is an empty datagram, not an end of connection
    // as with TCP.
    do n = ::recvfrom(m_socket.Get(), data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &length);
    while (n < 0 && errno == EINTR);
    if (n < 0) return SocketErrorFromErrno(errno);
    *received = static_cast<std::size_t>(n);
    *fromAddress = peer.sin_addr.s_addr;
    *fromPort = ntohs(peer.sin_port);
    return 0;
}

} // namespace net
