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
#include "platform/com/rpc/tests/RpcRawPeer.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"
#include "platform/testsupport/Unprivileged.h"

using namespace com::rpc;
using namespace com::rpc::test;

namespace {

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

    // nobody: connects, greets, and must get no answer but the close.
    EXPECT_TRUE(::test::RunUnprivileged([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t byte;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }));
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
    // A loaded machine may spare them up to eleven stall bounds, within the
    // peers' wait for the end.
    StartServer(false, {"-handshake-ms", "200", "-stall-ms", "500"});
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
