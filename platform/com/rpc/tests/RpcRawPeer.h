// A peer that speaks the object layer's protocol by hand, for tests of
// what a server does with peers that misbehave.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"

namespace com::rpc::test {

// A peer that speaks the protocol by hand.
class CRawPeer {
public:
    explicit CRawPeer(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~CRawPeer()
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    template <class T> static void Put(std::vector<uint8_t>& p, const T& value)
    {
        const auto* b = reinterpret_cast<const uint8_t*>(&value);
        p.insert(p.end(), b, b + sizeof value);
    }
    static std::vector<uint8_t> HelloPayload(uint32_t magic = kHelloMagic)
    {
        std::vector<uint8_t> p;
        Put(p, magic);
        Put(p, kLowestVersion);
        Put(p, kHighestVersion);
        Put(p, uint32_t(::getpid()));
        const std::string name = "1-abc";
        Put(p, uint16_t(name.size()));
        p.insert(p.end(), name.begin(), name.end());
        return p;
    }

    void Send(uint8_t type, uint16_t method, uint64_t callId, const std::vector<uint8_t>& payload,
              uint32_t size = UINT32_MAX)
    {
        FrameHeader header{size == UINT32_MAX ? uint32_t(payload.size()) : size, type, 0, method, callId};
        std::vector<uint8_t> frame;
        Put(frame, header);
        frame.insert(frame.end(), payload.begin(), payload.end());
        ASSERT_EQ(::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }
    // The next frame; false when the connection closed instead.
    bool Receive(FrameHeader& header, std::vector<uint8_t>& payload)
    {
        if (!ReadAll(&header, sizeof header)) return false;
        payload.resize(header.size);
        return ReadAll(payload.data(), payload.size());
    }
    // The handshake; keeps the server's exporter name and the token its
    // lanes take. With laneToken (a connection's), the socket opens a lane.
    bool Hello(uint64_t laneToken = 0)
    {
        std::vector<uint8_t> hello = HelloPayload();
        if (laneToken != 0) {
            Put(hello, uint8_t(kHelloLane));
            Put(hello, laneToken);
        }
        FrameHeader header{uint32_t(hello.size()), uint8_t(FrameType::Hello), 0, 0, 0};
        std::vector<uint8_t> frame;
        Put(frame, header);
        frame.insert(frame.end(), hello.begin(), hello.end());
        if (!SendBytes(frame)) return false;
        std::vector<uint8_t> payload;
        if (!Receive(header, payload) || header.type != uint8_t(FrameType::HelloAck) || payload.size() < 4)
            return false;
        uint16_t length = 0;
        std::memcpy(&length, payload.data() + 2, sizeof length);
        if (payload.size() < 4u + length) return false;
        m_serverName.assign(reinterpret_cast<const char*>(payload.data() + 4), length);
        if (payload.size() >= 4u + length + sizeof m_laneToken)
            std::memcpy(&m_laneToken, payload.data() + 4 + length, sizeof m_laneToken);
        return true;
    }
    const std::string& ServerName() const { return m_serverName; }
    uint64_t LaneToken() const { return m_laneToken; }
    // Sends raw bytes; false once the server has closed the connection.
    bool SendBytes(const std::vector<uint8_t>& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // A request and its reply's payload (HRESULT first).
    std::vector<uint8_t> Call(uint64_t object, const IID& iid, uint16_t method, const std::vector<uint8_t>& params)
    {
        std::vector<uint8_t> p;
        Put(p, object);
        Put(p, iid);
        p.insert(p.end(), params.begin(), params.end());
        Send(uint8_t(FrameType::Request), method, ++m_callId, p);
        FrameHeader header{};
        std::vector<uint8_t> reply;
        EXPECT_TRUE(Receive(header, reply));
        return reply;
    }
    // True once the server has closed the connection.
    bool Closed()
    {
        uint8_t byte;
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }
    // Whether the server has closed the connection by now, without waiting.
    bool ClosedNow()
    {
        uint8_t byte;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    bool Connected() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Ends the connection from this side; a send blocked on it returns.
    void Shutdown() { ::shutdown(m_fd, SHUT_RDWR); }
    // Sends up to most copies of frame, as long as the server takes them
    // (it took none for a second: it stopped reading); how many went whole.
    int Flood(const std::vector<uint8_t>& frame, int most)
    {
        int sent = 0;
        size_t at = 0;
        while (sent < most) {
            ssize_t n = ::send(m_fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                at += size_t(n);
                if (at == frame.size()) {
                    at = 0;
                    ++sent;
                }
                continue;
            }
            pollfd p{m_fd, POLLOUT, 0};
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || ::poll(&p, 1, 1000) != 1) break;
        }
        return sent;
    }
    // Whether the server shuts the connection within the timeout, without
    // reading what it sent.
    bool ShutByServer(int timeoutMs = 10000)
    {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    // Reads everything until the server closes the connection (true), or
    // nothing comes within the receive timeout (false); the bytes read.
    bool ReadToClose(size_t& bytes)
    {
        bytes = 0;
        uint8_t buffer[65536];
        for (;;) {
            ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got == 0) return true;
            if (got < 0) return errno == ECONNRESET;
            bytes += size_t(got);
        }
    }

private:
    bool ReadAll(void* p, size_t n)
    {
        auto* b = static_cast<uint8_t*>(p);
        while (n > 0) {
            ssize_t got = ::recv(m_fd, b, n, 0);
            if (got <= 0) return false;
            b += got;
            n -= size_t(got);
        }
        return true;
    }

    int m_fd = -1;
    uint64_t m_callId = 0;
    std::string m_serverName;
    uint64_t m_laneToken = 0;
};

template <class T> T At(const std::vector<uint8_t>& p, size_t offset)
{
    T value{};
    if (offset + sizeof value <= p.size()) std::memcpy(&value, p.data() + offset, sizeof value);
    return value;
}

// The object id of a new test object, made over the raw connection.
inline uint64_t CreateTestObject(CRawPeer& peer, const IID& iid = IID_IRpcTest)
{
    std::vector<uint8_t> params;
    CRawPeer::Put(params, CLSID_RpcTest);
    CRawPeer::Put(params, IID_IClassFactory);
    std::vector<uint8_t> reply = peer.Call(kControlObject, GUID{}, kActivate, params);
    EXPECT_EQ(At<int32_t>(reply, 0), S_OK);
    EXPECT_EQ(At<uint8_t>(reply, 4), kObjRefSender);
    const uint64_t factory = At<uint64_t>(reply, 5);
    // IClassFactory::CreateInstance(null outer, IID_IRpcTest).
    params.clear();
    CRawPeer::Put(params, uint8_t(kObjRefNull));
    CRawPeer::Put(params, iid);
    reply = peer.Call(factory, IID_IClassFactory, 3, params);
    EXPECT_EQ(At<int32_t>(reply, 0), S_OK);
    return At<uint64_t>(reply, 5);
}

inline constexpr uint16_t kPingSlot = 3;
inline constexpr uint16_t kEchoValuesSlot = 4;
inline constexpr uint16_t kWaitLiveObjectsSlot = 8;
inline constexpr uint16_t kReflectSlot = 10;
inline constexpr uint16_t kGetIDsOfNamesSlot = 5;
inline constexpr uint16_t kInvokeSlot = 6;

// A request frame for method slot of object (no parameters).
inline std::vector<uint8_t> RequestFrame(uint64_t object, uint16_t slot, uint64_t callId)
{
    std::vector<uint8_t> payload;
    CRawPeer::Put(payload, object);
    CRawPeer::Put(payload, IID_IRpcTest);
    FrameHeader header{uint32_t(payload.size()), uint8_t(FrameType::Request), 0, slot, callId};
    std::vector<uint8_t> frame;
    CRawPeer::Put(frame, header);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// This side holds a descriptor for each of its peers: 2048 when it may.
inline bool MayOpen2048Files()
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2048 && files.rlim_max >= 2048) {
        files.rlim_cur = 2048;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ::getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur >= 2048;
}

// A request frame announcing size bytes of payload, of which only sent
// bytes (zeros) follow.
inline std::vector<uint8_t> PartOfAFrame(uint32_t size, uint32_t sent)
{
    FrameHeader header{size, uint8_t(FrameType::Request), 0, kPingSlot, 1};
    std::vector<uint8_t> bytes;
    CRawPeer::Put(bytes, header);
    bytes.resize(sizeof header + sent);
    return bytes;
}

} // namespace com::rpc::test
