// What every socket of this layer shares: the IPv4 address record, and the
// wait (poll() with a deadline that survives signals). Private to
// platform/net.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include "platform/win/WinTypes.h"

namespace net {

// An IPv4 socket address; the address in network byte order, the port in
// host order.
inline sockaddr_in Ipv4Address(DWORD addressNetworkOrder, WORD port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = addressNetworkOrder;
    return address;
}

// Waits until one of the entries is ready or timeoutMs has passed (INFINITE
// waits for ever): 0 when ready (see revents), kErrorTimeout, else the error.
DWORD PollWait(pollfd* entries, nfds_t count, DWORD timeoutMs);
// The error pending on a socket, 0 when it has none.
DWORD PendingSocketError(int fd);

} // namespace net
