// One client TCP connection over IPv4, non-blocking: every transfer is one
// wait with a time-out in milliseconds followed by one call. Errors come
// back as the codes of SocketErrors.h (kErrorTimeout for a wait that ran
// out). Not thread-safe: its user serialises the calls.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/net/SocketHandle.h"
#include "platform/win/WinTypes.h"

namespace net {

class CTcpConnection {
public:
    // A dotted-decimal IPv4 address ("a.b.c.d", at most 15 characters; no
    // name resolution) in network byte order; false for any other text.
    static bool ParseIPv4(const char* text, DWORD* addressNetworkOrder);

    // A fresh non-blocking stream socket (an earlier one is closed).
    DWORD Open();
    // Starts the connection: 0 when connected or under way (the next wait
    // for writability completes it), else the error.
    DWORD Connect(DWORD addressNetworkOrder, WORD port);
    // 0 when the socket can take bytes; a connection that was under way and
    // failed reports its error here.
    DWORD WaitWritable(DWORD timeoutMs);
    // 0 when bytes (or the peer's end) can be read.
    DWORD WaitReadable(DWORD timeoutMs);
    // One send of up to size bytes; *sent gets the count.
    DWORD Send(const BYTE* data, std::size_t size, std::size_t* sent);
    // One receive of up to size bytes; 0 with *received 0 means the peer
    // closed the connection.
    DWORD Receive(BYTE* data, std::size_t size, std::size_t* received);
    // Receives what is there without waiting: WSAEWOULDBLOCK when nothing is.
    DWORD ReceiveReady(BYTE* data, std::size_t size, std::size_t* received);
    // Acknowledges what was received without the usual delay: a peer that
    // sends a message in small segments holds each until the last one is
    // acknowledged, so a receiver waiting for the rest calls this first.
    void AcknowledgeNow();
    void Close() { m_socket.Reset(); }
    bool IsOpen() const { return m_socket.IsValid(); }
    // Takes over a connected socket (one a listener accepted).
    void Attach(CSocketHandle socket) { m_socket = std::move(socket); }
    int Get() const { return m_socket.Get(); }

private:
    DWORD Wait(short events, DWORD timeoutMs);
    DWORD Receive(BYTE* data, std::size_t size, std::size_t* received, int flags);

    CSocketHandle m_socket;
};

} // namespace net
