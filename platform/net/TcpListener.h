// A listening IPv4 stream socket for test peers that stand in for devices
// on any loopback address. Not thread-safe: one owner uses it at a time.
#pragma once

#include "platform/net/SocketHandle.h"
#include "platform/net/TcpConnection.h"
#include "platform/win/WinTypes.h"

namespace net {

class CTcpListener {
public:
    // Listens on the address and port (0: a free port), with address reuse
    // so that a port just used can be bound again.
    DWORD Listen(DWORD addressNetworkOrder, WORD port);
    // Hands one waiting connection, non-blocking, to connection;
    // WSAEWOULDBLOCK when none is waiting.
    DWORD Accept(CTcpConnection& connection);
    WORD LocalPort() const { return net::LocalPort(m_socket.Get()); }
    int Get() const { return m_socket.Get(); }
    void Close() { m_socket.Reset(); }

private:
    CSocketHandle m_socket;
};

} // namespace net
