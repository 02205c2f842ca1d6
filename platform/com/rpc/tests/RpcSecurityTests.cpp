// What a server refuses: malformed frames and oversized counts (that
// connection is closed, the server goes on) and peers of another user.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <atomic>
#include <thread>

#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"

using namespace com::rpc;

namespace {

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
    // Whether the server shuts the connection within timeoutMs (0: by now),
    // without reading what it sent.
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
uint64_t CreateTestObject(CRawPeer& peer, const IID& iid = IID_IRpcTest)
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

constexpr uint16_t kPingSlot = 3;
constexpr uint16_t kEchoValuesSlot = 4;
constexpr uint16_t kWaitLiveObjectsSlot = 8;
constexpr uint16_t kReflectSlot = 10;
constexpr uint16_t kGetIDsOfNamesSlot = 5;
constexpr uint16_t kInvokeSlot = 6;

// The parameters of IDispatch::GetIDsOfNames: names (absent when null)
// counted by cNames.
std::vector<uint8_t> GetIDsOfNamesParams(const std::vector<std::u16string>* names, uint32_t cNames)
{
    std::vector<uint8_t> p;
    CRawPeer::Put(p, IID_NULL);
    CRawPeer::Put(p, uint8_t(names != nullptr));
    if (names) {
        CRawPeer::Put(p, uint32_t(names->size()));
        for (const auto& name : *names) {
            CRawPeer::Put(p, uint32_t(name.size()));
            const auto* b = reinterpret_cast<const uint8_t*>(name.data());
            p.insert(p.end(), b, b + name.size() * sizeof(char16_t));
        }
    }
    CRawPeer::Put(p, cNames);
    CRawPeer::Put(p, uint32_t(0)); // lcid
    return p;
}

} // namespace

TEST_F(RpcTest, MalformedFramesCloseOnlyTheirConnection)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const std::string socket = PublisherSocket();

    struct Case {
        const char* name;
        bool hello;
        uint8_t type;
        uint16_t method;
        std::vector<uint8_t> payload;
        uint32_t size;
    };
    std::vector<uint8_t> truncated;
    CRawPeer::Put(truncated, uint64_t(1));
    std::vector<uint8_t> noSuchMethod;
    CRawPeer::Put(noSuchMethod, uint64_t(1));
    CRawPeer::Put(noSuchMethod, IID_IRpcTest);
    const Case cases[] = {
        {"frame over the size limit", true, uint8_t(FrameType::Request), 3, {}, kMaxFrameBytes + 1},
        {"unknown frame type", true, 77, 0, {}, UINT32_MAX},
        {"request before the handshake", false, uint8_t(FrameType::Request), 3, noSuchMethod, UINT32_MAX},
        {"hello with a wrong magic", false, uint8_t(FrameType::Hello), 0, CRawPeer::HelloPayload(0x1234), UINT32_MAX},
        {"request without its target", true, uint8_t(FrameType::Request), 3, truncated, UINT32_MAX},
        {"method the interface lacks", true, uint8_t(FrameType::Request), 200, noSuchMethod, UINT32_MAX},
        {"second hello", true, uint8_t(FrameType::Hello), 0, CRawPeer::HelloPayload(), UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRawPeer peer(socket);
        ASSERT_TRUE(peer.Connected());
        if (c.hello) { ASSERT_TRUE(peer.Hello()); }
        peer.Send(c.type, c.method, 1, c.payload, c.size);
        EXPECT_TRUE(peer.Closed());
        EXPECT_EQ(test->Ping(), S_OK);
    }
}

TEST_F(RpcTest, OversizedCountsAndBadValuesAreRefused)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const std::string socket = PublisherSocket();

    struct Case {
        const char* name;
        uint32_t count;
        std::vector<uint8_t> values;
    };
    std::vector<uint8_t> badType;
    CRawPeer::Put(badType, uint16_t(0x0777));
    std::vector<uint8_t> longString;
    CRawPeer::Put(longString, uint16_t(VT_BSTR));
    CRawPeer::Put(longString, uint32_t(0x7FFFFFF0));
    std::vector<uint8_t> hugeArray;
    CRawPeer::Put(hugeArray, uint16_t(VT_ARRAY | VT_I4));
    CRawPeer::Put(hugeArray, uint8_t(1));
    CRawPeer::Put(hugeArray, USHORT(2));
    CRawPeer::Put(hugeArray, uint32_t(100000));
    CRawPeer::Put(hugeArray, int32_t(0));
    CRawPeer::Put(hugeArray, uint32_t(100000));
    CRawPeer::Put(hugeArray, int32_t(0));
    // Arrays of VARIANT nested past the depth a writer may send (a stack
    // that deep would end the server).
    std::vector<uint8_t> deep;
    for (int level = 0; level <= kMaxVariantDepth; ++level) {
        CRawPeer::Put(deep, uint16_t(VT_ARRAY | VT_VARIANT));
        CRawPeer::Put(deep, uint8_t(1));
        CRawPeer::Put(deep, USHORT(1));
        CRawPeer::Put(deep, uint32_t(1));
        CRawPeer::Put(deep, int32_t(0));
    }
    CRawPeer::Put(deep, uint16_t(VT_I4));
    CRawPeer::Put(deep, int32_t(7));
    const Case cases[] = {
        {"count over the limit", 0xFFFFFFFF, {}},
        {"VARIANTs nested too deep", 1, deep},
        {"count beyond the frame", 1000, {}},
        {"unknown VARIANT type", 1, badType},
        {"string longer than the frame", 1, longString},
        {"array of more elements than the limit", 1, hugeArray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRawPeer peer(socket);
        ASSERT_TRUE(peer.Hello());
        const uint64_t object = CreateTestObject(peer);
        std::vector<uint8_t> p;
        CRawPeer::Put(p, object);
        CRawPeer::Put(p, IID_IRpcTest);
        CRawPeer::Put(p, c.count);    // dwCount
        CRawPeer::Put(p, uint8_t(1)); // pIn present
        CRawPeer::Put(p, c.count);    // its count
        p.insert(p.end(), c.values.begin(), c.values.end());
        peer.Send(uint8_t(FrameType::Request), kEchoValuesSlot, 99, p);
        EXPECT_TRUE(peer.Closed());
        EXPECT_EQ(test->Ping(), S_OK);
    }
    // The objects those connections made were released with them.
    EXPECT_EQ(test->WaitLiveObjects(0, 5000), S_OK);
}

TEST_F(RpcTest, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) { GTEST_SKIP() << "needs root to run a peer as another user"; }
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const std::string socket = PublisherSocket();
    // Open the way in the file system: only the credentials check is left
    // (the state directory last: looking it up closes it again).
    ::chmod(com::rpc::ExporterDirectory().c_str(), 0711);
    ::chmod(m_stateDir.Path().c_str(), 0711);
    ::chmod(socket.c_str(), 0666);
    const std::vector<uint8_t> hello = CRawPeer::HelloPayload();
    FrameHeader header{uint32_t(hello.size()), uint8_t(FrameType::Hello), 0, 0, 0};
    std::vector<uint8_t> frame(sizeof header);
    std::memcpy(frame.data(), &header, sizeof header);
    frame.insert(frame.end(), hello.begin(), hello.end());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);

    pid_t child = ::fork();
    if (child == 0) {
        // nobody: connects, greets, and must get no answer but the close.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t byte;
        ssize_t got = ::recv(fd, &byte, 1, 0);
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, MalformedArgumentBlocksRunNothing)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const std::string socket = PublisherSocket();

    // Absent arrays with a count (a 49-byte call would otherwise make the
    // server allocate and send back 2^20 DISPIDs), and named arguments
    // beyond the arguments: each closes its connection.
    std::vector<uint8_t> absentNames = GetIDsOfNamesParams(nullptr, 1u << 20);
    std::vector<uint8_t> absentValues;
    CRawPeer::Put(absentValues, uint32_t(1000)); // dwCount
    CRawPeer::Put(absentValues, uint8_t(0));     // pIn absent
    std::vector<uint8_t> namedBeyond;
    CRawPeer::Put(namedBeyond, DISPID(1));
    CRawPeer::Put(namedBeyond, IID_NULL);
    CRawPeer::Put(namedBeyond, uint32_t(0)); // lcid
    CRawPeer::Put(namedBeyond, WORD(DISPATCH_METHOD));
    CRawPeer::Put(namedBeyond, uint8_t(1));  // DISPPARAMS present
    CRawPeer::Put(namedBeyond, uint32_t(0)); // cArgs
    CRawPeer::Put(namedBeyond, uint32_t(1)); // cNamedArgs
    CRawPeer::Put(namedBeyond, DISPID(0));
    for (int i = 0; i < 3; ++i) CRawPeer::Put(namedBeyond, uint8_t(0)); // no result, exception, arg error
    const struct {
        const char* name;
        const IID& iid;
        uint16_t slot;
        std::vector<uint8_t> params;
    } cases[] = {
        {"GetIDsOfNames without names", IID_IDispatch, kGetIDsOfNamesSlot, absentNames},
        {"EchoValues without values", IID_IRpcTest, kEchoValuesSlot, absentValues},
        {"Invoke with more names than arguments", IID_IDispatch, kInvokeSlot, namedBeyond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRawPeer peer(socket);
        ASSERT_TRUE(peer.Hello());
        const uint64_t object = CreateTestObject(peer, c.iid);
        std::vector<uint8_t> p;
        CRawPeer::Put(p, object);
        CRawPeer::Put(p, c.iid);
        p.insert(p.end(), c.params.begin(), c.params.end());
        peer.Send(uint8_t(FrameType::Request), c.slot, 7, p);
        EXPECT_TRUE(peer.Closed());
        EXPECT_EQ(test->Ping(), S_OK);
    }

    // Through a proxy, a null array with a count is refused before it is sent.
    VARIANT* out = nullptr;
    EXPECT_EQ(test->EchoValues(3, nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, FailedCallHandsBackNoArray)
{
    StartServer();
    CRawPeer peer(PublisherSocket());
    ASSERT_TRUE(peer.Hello());
    const uint64_t object = CreateTestObject(peer, IID_IDispatch);
    const std::vector<std::u16string> names = {u"NoSuchMember", u"b"};
    std::vector<uint8_t> reply = peer.Call(object, IID_IDispatch, kGetIDsOfNamesSlot, GetIDsOfNamesParams(&names, 2));
    // The failure, and an array of no elements.
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(At<int32_t>(reply, 0), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(At<uint32_t>(reply, 4), 0u);
}

TEST_F(RpcTest, ConnectionReachesOnlyObjectsGivenToIt)
{
    StartServer();
    const std::string socket = PublisherSocket();
    CRawPeer owner(socket), other(socket);
    ASSERT_TRUE(owner.Hello());
    ASSERT_TRUE(other.Hello());
    const uint64_t owned = CreateTestObject(owner);
    const uint64_t own = CreateTestObject(other);
    ASSERT_NE(owned, own);

    // A call, a QueryInterface, and references made up from the id: each
    // answers as for an object that does not exist.
    EXPECT_EQ(At<int32_t>(other.Call(owned, IID_IRpcTest, kPingSlot, {}), 0), RPC_E_DISCONNECTED);
    std::vector<uint8_t> query;
    CRawPeer::Put(query, owned);
    CRawPeer::Put(query, IID_IDataObject);
    EXPECT_EQ(At<int32_t>(other.Call(kControlObject, GUID{}, kRemQueryInterface, query), 0), RPC_E_DISCONNECTED);
    std::vector<uint8_t> home;
    CRawPeer::Put(home, uint8_t(kObjRefReceiver));
    CRawPeer::Put(home, owned);
    std::vector<uint8_t> third;
    CRawPeer::Put(third, uint8_t(kObjRefThird));
    CRawPeer::Put(third, uint16_t(other.ServerName().size()));
    third.insert(third.end(), other.ServerName().begin(), other.ServerName().end());
    CRawPeer::Put(third, owned);
    CRawPeer::Put(third, uint64_t(1)); // a token nobody was given
    for (const auto& reference : {home, third}) {
        std::vector<uint8_t> reply = other.Call(own, IID_IRpcTest, kReflectSlot, reference);
        EXPECT_EQ(At<int32_t>(reply, 0), RPC_E_DISCONNECTED);
    }
    // The owner still reaches it.
    EXPECT_EQ(At<int32_t>(owner.Call(owned, IID_IRpcTest, kPingSlot, {}), 0), S_OK);
}

TEST_F(RpcTest, SilentPeerIsCutOffAfterTheHandshakeTimeout)
{
    StartServer(false, {"-handshake-ms", "200"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CRawPeer silent(PublisherSocket()), halfway(PublisherSocket());
    ASSERT_TRUE(silent.Connected());
    std::vector<uint8_t> hello = CRawPeer::HelloPayload();
    hello.resize(hello.size() / 2);
    ASSERT_TRUE(halfway.SendBytes(hello));
    EXPECT_TRUE(silent.Closed());
    EXPECT_TRUE(halfway.Closed());
    // A connection that completed its handshake stays.
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, PeerThatNeverReadsHoldsBoundedThreads)
{
    CServer server = StartServer(false, {"-idle-ms", "100"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IUnknown> child;
    ASSERT_EQ(test->CreateChild(IID_IRpcTest, &child.p), S_OK);
    const long threadsBefore = SettledThreads(server.pid);

    // 200 calls that wait in the server while the child lives, from a peer
    // that reads no reply: only its bound of calls runs at once.
    CRawPeer flood(PublisherSocket());
    ASSERT_TRUE(flood.Hello());
    const uint64_t object = CreateTestObject(flood);
    std::vector<uint8_t> p;
    CRawPeer::Put(p, object);
    CRawPeer::Put(p, IID_IRpcTest);
    CRawPeer::Put(p, DWORD(0));
    CRawPeer::Put(p, DWORD(60000));
    for (int i = 0; i < 200; ++i) flood.Send(uint8_t(FrameType::Request), kWaitLiveObjectsSlot, 100 + i, p);
    // The pool grows a thread at a time, slowly on a loaded machine.
    DWORD live = 0, waiting = 0;
    EXPECT_TRUE(WaitWhileProgressing([&] { return test->GetLiveObjects(&live, &waiting) == S_OK && waiting == 16; },
                                     [&] { return long(waiting); }));
    EXPECT_LE(ProcessStatus(server.pid, "Threads"), threadsBefore + 16 + 4);
    EXPECT_EQ(test->Ping(), S_OK);
    EXPECT_EQ(waiting, 16u);

    // Once they can end, all of them run; the pool then shrinks back.
    child.Release();
    EXPECT_TRUE(WaitUntil([&] { return test->GetLiveObjects(&live, &waiting) == S_OK && waiting == 0; }));
    FrameHeader header{};
    std::vector<uint8_t> reply;
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(flood.Receive(header, reply));
    EXPECT_TRUE(WaitUntil([&] { return ProcessStatus(server.pid, "Threads") <= threadsBefore; }));
}

TEST_F(RpcTest, ThreadsWaitingForAClientThreadsNextCallLeaveThePoolToOthers)
{
    // A pool thread that answered a client thread waits up to a minute on
    // that thread's lane for its next call.
    StartServer(false, {"-lane-wait-ms", "60000"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    // More client threads than the pool has threads call once each and
    // keep their lanes, then call again.
    constexpr int kThreads = 70;
    std::mutex lock;
    std::condition_variable changed;
    int called = 0;
    bool again = false;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            answered += test->Ping() == S_OK;
            {
                std::unique_lock hold(lock);
                ++called;
                changed.notify_all();
                changed.wait(hold, [&] { return again; });
            }
            answered += test->Ping() == S_OK;
            CoUninitialize();
        });
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return called == kThreads; }));
    }
    // Another thread's call is answered while they wait, not when their wait ends.
    auto other = std::async(std::launch::async, [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT hr = test->Ping();
        CoUninitialize();
        return hr;
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), S_OK);
    {
        std::scoped_lock hold(lock);
        again = true;
    }
    changed.notify_all();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), 2 * kThreads);
}

TEST_F(RpcTest, FrameBeyondTheIncomingBudgetClosesItsConnection)
{
    StartServer(false, {"-incoming-bytes", std::to_string(4 << 20)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CRawPeer hog(PublisherSocket());
    ASSERT_TRUE(hog.Hello());
    // A frame of 6 MiB is never held whole: the connection goes before.
    FrameHeader header{6u << 20, uint8_t(FrameType::Request), 0, kPingSlot, 1};
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.resize(sizeof header + (6u << 20));
    EXPECT_FALSE(hog.SendBytes(bytes));
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, ConnectionThePeerCutIsNotUsedAgain)
{
    // Only the running server can answer an activation.
    RegisterTestClass(false);
    CServer server = StartServer(false, {"-incoming-bytes", std::to_string(1 << 20)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    // A call beyond the server's incoming budget: the server cuts this connection.
    const std::u16string big(1 << 20, u'x');
    LPWSTR text = nullptr;
    LONG* numbers = nullptr;
    EXPECT_EQ(test->Reverse(big.c_str(), 0, nullptr, &text, &numbers), RPC_E_DISCONNECTED);
    // The next activation connects anew instead of failing on the cut one.
    CComPtr<IRpcTest> again = Activate();
    ASSERT_TRUE(again);
    DWORD pid = 0;
    EXPECT_EQ(again->GetProcessId(&pid), S_OK);
    EXPECT_EQ(pid_t(pid), server.pid);
}

// This side holds a descriptor for each of its peers: 2048 when it may.
bool MayOpen2048Files()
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

TEST_F(RpcTest, OutOfFilesPendingPeersAreRefused)
{
    StartServer(false, {"-files", "64", "-handshake-ms", "60000"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    // Called once with descriptors to spare: a build with the undefined-
    // behaviour sanitizer checks an object's type the first time it meets it
    // through a pipe of its own, and out of descriptors it would take the
    // object for a broken one.
    ASSERT_EQ(test->Ping(), S_OK);
    // More peers than the server has descriptors for, none of which may be
    // let go of (their handshake is not over): the ones beyond are accepted
    // and closed at once instead of waiting forever.
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < 80; ++i) peers.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
    EXPECT_TRUE(WaitUntil([&] { return peers.back()->ClosedNow(); }));
    EXPECT_EQ(test->Ping(), S_OK);
    // Descriptors given back, a new peer gets in again.
    peers.clear();
    EXPECT_TRUE(WaitUntil([&] { return CRawPeer(PublisherSocket()).Hello(); }));
}

TEST_F(RpcTest, OutOfFilesIdlePeersMakeRoomAndHoldersStay)
{
    StartServer(false, {"-files", "64"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    // Peers that said Hello and hold nothing: each one beyond the reserve
    // has the one idle longest let go of, so every one gets in; this
    // client, idle longer but holding an object, stays.
    std::vector<std::unique_ptr<CRawPeer>> peers;
    int refused = 0;
    for (int i = 0; i < 80; ++i) {
        peers.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
        if (!peers.back()->Hello()) ++refused;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(WaitUntil([&] { return peers.front()->ClosedNow(); }));
    EXPECT_FALSE(peers.back()->ClosedNow());
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, OutOfFilesWithPeersHoldingObjectsANewClientIsRefusedAtOnce)
{
    CServer server = StartServer(false, {"-files", "64"});
    // Peers that hold an object each, until the server has no descriptor
    // left: none of them may be let go of.
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < 80; ++i) {
        peers.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
        if (!peers.back()->Hello()) break;
        CreateTestObject(*peers.back());
    }
    ASSERT_TRUE(peers.back()->ClosedNow());
    // This process connects for the first time: it learns that the server
    // has no room for it instead of waiting for another to start.
    CComPtr<IRpcTest> test;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test)),
        HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    if (test) Adopt(test);
    // Holders gone, the client gets in, served by the same server.
    for (size_t i = 0; i < 8; ++i) peers[i].reset();
    EXPECT_TRUE(WaitUntil([&] { return CRawPeer(PublisherSocket()).Hello(); }));
    test.Release();
    ASSERT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test)),
        S_OK);
    DWORD pid = 0;
    EXPECT_EQ(test->GetProcessId(&pid), S_OK);
    EXPECT_EQ(pid_t(pid), server.pid);
}

TEST_F(RpcTest, ANewClientIsServedWhileIdlePeersHoldTheDescriptors)
{
    if (!MayOpen2048Files()) GTEST_SKIP() << "this process may not open 2048 files";
    StartServer(false, {"-files", "1024"});
    // Idle peers that completed their handshake, as many as the server
    // could take: then this process connects for the first time, and must
    // be served within the activation bound of a second.
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < 1020; ++i) {
        peers.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
        peers.back()->Hello();
    }
    com::rpc::SetActivationTimeout(1000);
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    EXPECT_EQ(test->Ping(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return peers.front()->ClosedNow(); }));
    EXPECT_FALSE(peers.back()->ClosedNow());
}

TEST_F(RpcTest, ServerOutOfFilesRestsUntilOneIsFree)
{
    if (!MayOpen2048Files()) GTEST_SKIP() << "this process may not open 2048 files";
    CServer server = StartServer(false, {"-files", "1024", "-handshake-ms", "60000"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    // Peers that take every descriptor and may not be let go of (their
    // handshake is not over): the rest of them are refused.
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < 1100; ++i) peers.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
    ASSERT_TRUE(WaitUntil([&] { return peers.back()->ClosedNow(); }));
    // At the limit with nothing pending, the server takes no processor time.
    const auto cpuMs = [&] {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(server.pid) + "/stat").c_str(), "r");
        if (f == nullptr) return -1L;
        char text[1024] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        // utime and stime, the 14th and 15th fields, after the command's ")".
        const char* p = std::strrchr(text, ')');
        for (int field = 2; p && field < 14; ++field) p = std::strchr(p + 1, ' ');
        if (p == nullptr) return -1L;
        long utime = 0, stime = 0;
        if (std::sscanf(p + 1, "%ld %ld", &utime, &stime) != 2) return -1L;
        return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
    };
    const long before = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    ::poll(nullptr, 0, 10000);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(cpuMs() - before, elapsedMs / 20);
    // A descriptor given back, peers get in again.
    peers.clear();
    EXPECT_TRUE(WaitUntil([&] { return CRawPeer(PublisherSocket()).Hello(); }));
    EXPECT_EQ(test->Ping(), S_OK);
}

// A request frame for method slot of object (no parameters).
std::vector<uint8_t> RequestFrame(uint64_t object, uint16_t slot, uint64_t callId)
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

TEST_F(RpcTest, PeersThatNeverReadTheirRepliesHoldUpNobodyElse)
{
    constexpr int kStallMs = 10000;
    StartServer(false, {"-stall-ms", std::to_string(kStallMs)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    // Four peers send calls and read none of the replies, until their
    // sockets take no more.
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < 4; ++i) {
        peers.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
        ASSERT_TRUE(peers.back()->Hello());
        const uint64_t object = CreateTestObject(*peers.back());
        EXPECT_GT(peers.back()->Flood(RequestFrame(object, kPingSlot, 1000), 20000), 0);
    }
    // Another client's call is served while they still stall: it waits for
    // none of them to be cut off.
    EXPECT_EQ(test->Ping(), S_OK);
    for (auto& peer : peers) EXPECT_FALSE(peer->ShutByServer(0));
    // Each of them is cut off once it has taken nothing for the bound; its
    // replies go with it.
    for (auto& peer : peers) {
        EXPECT_TRUE(peer->ShutByServer(2 * kStallMs));
        size_t bytes = 0;
        EXPECT_TRUE(peer->ReadToClose(bytes));
        EXPECT_LT(bytes, 20000u * (sizeof(FrameHeader) + 4));
    }
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, PeerWhoseLanesEachSendSlowlyButTogetherAboveTheFloorIsNotCut)
{
    // Room for three frames of 128 KiB (each counts twice) and a half.
    constexpr uint32_t kFrame = 128 << 10;
    StartServer(false, {"-incoming-bytes", std::to_string(7 * kFrame), "-stall-ms", "1000"});
    CRawPeer peer(PublisherSocket());
    ASSERT_TRUE(peer.Hello());
    std::vector<std::unique_ptr<CRawPeer>> lanes;
    for (int i = 0; i < 4; ++i) {
        lanes.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
        ASSERT_TRUE(lanes.back()->Hello(peer.LaneToken()));
    }
    std::vector<uint8_t> start(sizeof(FrameHeader) + 4096);
    const FrameHeader header{kFrame, uint8_t(FrameType::Request), 0, kPingSlot, 1};
    std::memcpy(start.data(), &header, sizeof header);
    // A frame takes its room as its bytes after the header come. The
    // fourth waits for room: the others are judged meanwhile.
    const std::vector<uint8_t> piece(4096);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(lanes[size_t(i)]->SendBytes(start));
    ::poll(nullptr, 0, 100);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(lanes[size_t(i)]->SendBytes(piece));
    ::poll(nullptr, 0, 100);
    ASSERT_TRUE(lanes[3]->SendBytes(start));
    ::poll(nullptr, 0, 100);
    ASSERT_TRUE(lanes[3]->SendBytes(piece));
    // Each of three lanes brings in 48 KiB a second, below the floor of 64
    // KiB, and the three together more than twice the floor: a client of
    // many threads on a loaded machine. None is cut off.
    const auto begin = std::chrono::steady_clock::now();
    for (uint32_t sent = 8192, step = 1; sent < kFrame; sent += 4096, ++step) {
        std::this_thread::sleep_until(begin + step * std::chrono::microseconds(85000));
        for (int i = 0; i < 3; ++i)
            if (!lanes[size_t(i)]->SendBytes(piece)) FAIL() << "lane " << i << " cut off after " << sent << " bytes";
    }
    EXPECT_FALSE(peer.ClosedNow());
}

TEST_F(RpcTest, PeerFloodingWhileItLeavesACallbackUnansweredIsCutOff)
{
    CServer server = StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const long threadsBefore = ProcessStatus(server.pid, "Threads");
    CRawPeer peer(PublisherSocket());
    ASSERT_TRUE(peer.Hello());
    const uint64_t object = CreateTestObject(peer);
    // CallBack(a sink of the peer's, 1): the server calls the peer back and
    // waits for an answer that never comes.
    constexpr uint16_t kCallBackSlot = 11;
    std::vector<uint8_t> p;
    CRawPeer::Put(p, object);
    CRawPeer::Put(p, IID_IRpcTest);
    CRawPeer::Put(p, uint8_t(kObjRefSender));
    CRawPeer::Put(p, uint64_t(1));
    CRawPeer::Put(p, DWORD(1));
    peer.Send(uint8_t(FrameType::Request), kCallBackSlot, 500, p);
    FrameHeader header{};
    std::vector<uint8_t> callback;
    ASSERT_TRUE(peer.Receive(header, callback));
    ASSERT_EQ(header.type, uint8_t(FrameType::Request));
    // Meanwhile it floods: it gets no more in than its share before it is
    // cut off, and nobody else waits for it.
    const int sent = peer.Flood(RequestFrame(object, kPingSlot, 1000), 20000);
    EXPECT_LT(sent, 2000);
    size_t bytes = 0;
    EXPECT_TRUE(peer.ReadToClose(bytes));
    EXPECT_EQ(test->Ping(), S_OK);
    EXPECT_LE(ProcessStatus(server.pid, "Threads"), threadsBefore + 16 + 4);
}

TEST_F(RpcTest, PeerHoldingTheBudgetIsCutByItsOwnFramesProgressWhileOthersCall)
{
    StartServer(false, {"-incoming-bytes", std::to_string(16 << 20), "-stall-ms", "500"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    // A peer sends the header of a 7 MiB frame (its room, twice that, is
    // taken at once) and 1 MiB of it, then stops or trickles a byte every
    // 100 ms; small calls of another client run and end meanwhile.
    const struct {
        const char* name;
        bool trickles;
    } cases[] = {{"holder", false}, {"trickler", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRawPeer peer(PublisherSocket());
        ASSERT_TRUE(peer.Hello());
        FrameHeader header{7u << 20, uint8_t(FrameType::Request), 0, kPingSlot, 1};
        std::vector<uint8_t> bytes(sizeof header);
        std::memcpy(bytes.data(), &header, sizeof header);
        bytes.resize(sizeof header + (1u << 20));
        ASSERT_TRUE(peer.SendBytes(bytes));
        std::atomic<bool> stop{false};
        std::thread small([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            while (!stop.load()) test->Ping();
            CoUninitialize();
        });
        std::thread trickle([&] {
            while (c.trickles && !stop.load() && peer.SendBytes({0})) ::poll(nullptr, 0, 100);
        });
        // A call that needs more room than is left waits for the peer's
        // frame, whose peer is cut off once it falls behind the floor.
        const std::u16string text(3 << 19, u'x');
        LPWSTR reversed = nullptr;
        LONG* numbers = nullptr;
        const DWORD bound = com::rpc::SetThreadCallTimeout(60000); // a failure, not a hang
        EXPECT_EQ(test->Reverse(text.c_str(), 0, nullptr, &reversed, &numbers), S_OK);
        com::rpc::SetThreadCallTimeout(bound);
        CoTaskMemFree(reversed);
        CoTaskMemFree(numbers);
        EXPECT_TRUE(peer.ShutByServer());
        stop = true;
        small.join();
        trickle.join();
    }
    EXPECT_EQ(test->Ping(), S_OK);
}
