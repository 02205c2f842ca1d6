// Owner of one socket descriptor, and the few descriptor-level helpers the
// test peers need (a socket pair to capture a reply or to wake a wait,
// sending bytes as they are and knowing them received, the local port of a
// listening socket, a wait on several sockets).
// Not thread-safe: one owner uses it at a time.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

namespace net {

class CSocketHandle {
public:
    CSocketHandle() = default;
    explicit CSocketHandle(int fd) : m_fd(fd) {}
    ~CSocketHandle() { Reset(); }
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;
    CSocketHandle(CSocketHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CSocketHandle& operator=(CSocketHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// A connected pair of local stream sockets; false when none could be made.
bool CreateSocketPair(CSocketHandle& first, CSocketHandle& second);
// Sends every byte, blocking; false when the peer is gone.
bool SendAll(int fd, const BYTE* data, std::size_t size);
// Reads what is there without waiting (up to size bytes); the count read.
std::size_t ReceiveAvailable(int fd, BYTE* data, std::size_t size);
// Half-closes or closes a connection abruptly so that the peer sees the end.
void ShutdownSocket(int fd);
// The local port a bound socket listens on, 0 when unknown.
WORD LocalPort(int fd);
// Waits up to timeoutMs (INFINITE: for ever) until one of the sockets can be
// read or has ended; ready tells which. 0, kErrorTimeout or the error.
DWORD WaitAnyReadable(const std::vector<int>& fds, DWORD timeoutMs, std::vector<bool>& ready);

} // namespace net
