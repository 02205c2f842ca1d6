// One IPv4 datagram socket, non-blocking: a receive follows a wait with a
// time-out in milliseconds. Addresses are in network byte order, ports in
// host order; errors come back as the codes of SocketErrors.h. Not
// thread-safe: its user serialises the calls.
#pragma once

#include <cstddef>

#include "platform/net/SocketHandle.h"
#include "platform/win/WinTypes.h"

namespace net {

class CUdpSocket {
public:
    // A fresh socket (an earlier one is closed).
    DWORD Open();
    // Lets the socket send to a broadcast address.
    DWORD EnableBroadcast();
    // Lets several sockets bind the same port (on different addresses, or
    // one of them on any address).
    DWORD EnableAddressReuse();
    // Port 0 binds a free port.
    DWORD Bind(DWORD addressNetworkOrder, WORD port);
    // Sends one datagram of size bytes.
    DWORD SendTo(const BYTE* data, std::size_t size, DWORD addressNetworkOrder, WORD port);
    // 0 when a datagram is waiting.
    DWORD WaitReadable(DWORD timeoutMs);
    // Takes one datagram (cut to size bytes; *received gets the count kept)
    // with its sender; WSAEWOULDBLOCK when none is waiting.
    DWORD ReceiveFrom(BYTE* data, std::size_t size, std::size_t* received, DWORD* fromAddress, WORD* fromPort);
    WORD LocalPort() const { return net::LocalPort(m_socket.Get()); }
    int Get() const { return m_socket.Get(); }
    void Close() { m_socket.Reset(); }
    bool IsOpen() const { return m_socket.IsValid(); }

private:
    DWORD SetOption(int option);

    CSocketHandle m_socket;
};

} // namespace net
