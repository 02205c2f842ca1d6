// What a server does with peers that ask too much of it: descriptors
// (refusal at the limit), the incoming budget and the stall bounds, beside
// well-behaved clients that go on being served.
#include <sched.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/tests/RpcRawPeer.h"
#include "platform/com/rpc/tests/RpcStandingPeers.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"

using namespace com::rpc;
using namespace com::rpc::test;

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

TEST_F(RpcTest, OutOfFilesPeersComingAndGoingAreRefusedByOneThreadAtATime)
{
    if (!MayOpen2048Files()) GTEST_SKIP() << "this process may not open 2048 files";
    StartServer(false, {"-files", "128", "-handshake-ms", "60000"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    // Peers take every descriptor; those that said Hello and hold nothing
    // are let go of for newcomers, the others may not be.
    constexpr int kThreads = 6, kPerThread = 40;
    std::vector<std::vector<std::unique_ptr<CRawPeer>>> peers(kThreads);
    for (auto& slice : peers)
        for (int i = 0; i < kPerThread; ++i) slice.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
    ASSERT_TRUE(WaitUntil([&] { return peers.back().back()->ClosedNow(); }));
    // Peers come, say Hello or not, and go: descriptors are given back and
    // the listener woken while threads of the server accept, make room and
    // refuse.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&peers, t] {
            for (int round = 0; round < 6; ++round)
                for (size_t i = 0; i < peers[size_t(t)].size(); ++i) {
                    auto& peer = peers[size_t(t)][i];
                    peer = std::make_unique<CRawPeer>(PublisherSocket());
                    if ((i + size_t(round)) % 2 == 0) peer->Hello();
                }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(test->Ping(), S_OK);
    peers.clear();
    EXPECT_TRUE(WaitUntil([&] { return CRawPeer(PublisherSocket()).Hello(); }));
    EXPECT_EQ(test->Ping(), S_OK);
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
    // Each of them is cut off once it has taken nothing for the bound (or,
    // on a loaded machine, eleven of them at most); its replies go with it.
    for (auto& peer : peers) {
        EXPECT_TRUE(peer->ShutByServer(12 * kStallMs));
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
    // 100 ms; small calls of another client run and end meanwhile. The
    // peer is a process of its own, idle but for its bytes: one whose
    // threads wait for a processor would be spared on a loaded machine.
    const struct {
        const char* name;
        bool trickles;
    } cases[] = {{"holder", false}, {"trickler", true}};
    const std::string path = PublisherSocket();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHeader header{7u << 20, uint8_t(FrameType::Request), 0, kPingSlot, 1};
        std::vector<uint8_t> bytes(sizeof header);
        std::memcpy(bytes.data(), &header, sizeof header);
        bytes.resize(sizeof header + (1u << 20));
        int sent[2];
        ASSERT_EQ(::pipe(sent), 0);
        const pid_t peer = ::fork();
        ASSERT_GE(peer, 0);
        if (peer == 0) {
            ::close(sent[0]);
            CRawPeer raw(path);
            if (!raw.Hello() || !raw.SendBytes(bytes)) ::_exit(2);
            ::close(sent[1]);
            // Until the server shuts the connection: 0 once it has.
            while (!raw.ShutByServer(c.trickles ? 100 : -1))
                if (!raw.SendBytes({0})) break;
            ::_exit(0);
        }
        ::close(sent[1]);
        char byte;
        ASSERT_EQ(::read(sent[0], &byte, 1), 0);
        ::close(sent[0]);
        std::atomic<bool> stop{false};
        std::thread small([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            while (!stop.load()) test->Ping();
            CoUninitialize();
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
        int status = -1;
        EXPECT_TRUE(WaitUntil([&] { return ::waitpid(peer, &status, WNOHANG) == peer; })) << "the peer was not cut off";
        EXPECT_EQ(status, 0);
        stop = true;
        small.join();
        if (status == -1) {
            ::kill(peer, SIGKILL);
            ::waitpid(peer, nullptr, 0);
        }
    }
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, PeersThatStopMidFrameAreCutAndHoldNoMoreThanTheBudget)
{
    if (!MayOpen2048Files()) GTEST_SKIP() << "this process may not open 2048 files";
    // A budget of 16 MiB and a stall bound of a second.
    constexpr size_t kBudget = 16 << 20;
    CServer server = StartServer(false, {"-incoming-bytes", std::to_string(kBudget), "-stall-ms", "1000"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const std::u16string warm(450 << 10, u'x');
    LPWSTR text = nullptr;
    LONG* numbers = nullptr;
    ASSERT_EQ(test->Reverse(warm.c_str(), 0, nullptr, &text, &numbers), S_OK);
    CoTaskMemFree(text);
    CoTaskMemFree(numbers);
    [[maybe_unused]] const long baseKb = ProcessStatus(server.pid, "VmHWM");
    // Peers that say Hello, send part of a frame and stop: the memory they
    // leave is counted, and each is cut off once the stall bound passes
    // without a byte, whether or not its frame holds room.
    const struct {
        const char* name;
        int peers;
        uint32_t frame; // the size its header announces
        uint32_t sent;  // the bytes of it sent
    } cases[] = {
        {"one byte short of 60 KiB", 600, 60 << 10, (60 << 10) - 1},
        {"a header alone", 600, 60 << 10, 0},
        {"part of a large frame", 8, 4 << 20, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In a process of their own, idle but for their bytes.
        const CStandingPeers peers(BinDir() + "/rpc_standing_peer", PublisherSocket(),
                                   CStandingPeers::CPlan{c.peers, c.peers, c.frame, c.sent});
        ASSERT_TRUE(peers.Sent());
        // A well-behaved client's calls of every size are served meanwhile.
        const DWORD bound = com::rpc::SetThreadCallTimeout(60000); // a failure, not a hang
        EXPECT_EQ(test->Ping(), S_OK);
        for (size_t kib : {1, 60, 100, 900}) {
            const std::u16string in(kib << 9, u'x');
            EXPECT_EQ(test->Reverse(in.c_str(), 0, nullptr, &text, &numbers), S_OK) << kib << " KiB";
            CoTaskMemFree(text);
            CoTaskMemFree(numbers);
        }
        com::rpc::SetThreadCallTimeout(bound);
        // Each is cut off once its bound passed, and the ceiling a loaded
        // machine may give it at most.
        EXPECT_GE(peers.CutAfterMs(120000), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LE(ProcessStatus(server.pid, "VmHWM") - baseKb, long(kBudget * 3 / 2 / 1024));
#endif
    }
    EXPECT_EQ(test->Ping(), S_OK);
    // Each cut was reported once, with the bound that decided it: these
    // peers stopped midway.
    std::ifstream log(m_cutLog);
    int lines = 0, midway = 0;
    for (std::string line; std::getline(log, line); ++lines)
        midway += line.find(": a frame stalled midway") != line.npos;
    EXPECT_EQ(lines, 600 + 600 + 8);
    EXPECT_GT(midway, 0);
}

TEST_F(RpcTest, PeerHeldBackForRoomIsJudgedFromWhenItMayReadOn)
{
    // A budget that a peer's frame of 96 KiB takes whole (a large frame
    // counts twice) and stops midway, and a stall bound of two seconds.
    constexpr int kStallMs = 2000;
    constexpr uint32_t kHeld = 96 << 10, kFrame = sizeof(FrameHeader) + (60 << 10);
    StartServer(false, {"-incoming-bytes", std::to_string(2 * kHeld), "-stall-ms", std::to_string(kStallMs)});
    const std::string path = PublisherSocket();
    CRawPeer holder(path), caller(path);
    ASSERT_TRUE(holder.Hello() && caller.Hello());
    const uint64_t object = CreateTestObject(caller);
    ASSERT_NE(object, 0u);
    // Its frame holds room once the header was read and more bytes come.
    const auto read = [](CRawPeer& peer) {
        return WaitUntil([&] {
            int unread = 0;
            return ::ioctl(peer.Fd(), SIOCOUTQ, &unread) == 0 && unread == 0;
        });
    };
    const std::vector<uint8_t> half = PartOfAFrame(kHeld, 30 << 10);
    ASSERT_TRUE(holder.SendBytes({half.begin(), half.begin() + 1024}) && read(holder));
    ASSERT_TRUE(holder.SendBytes({half.begin() + 1024, half.end()}) && read(holder));
    // A while later a call of 60 KiB finds no room. Its first 4 KiB (what
    // is read of a frame while the budget is full) are all it sends for
    // now: nothing of it waits unread. Its peer hears that it is held back.
    ::poll(nullptr, 0, kStallMs / 4);
    std::vector<uint8_t> call = RequestFrame(object, kPingSlot, 7);
    call.resize(kFrame);
    const uint32_t payload = kFrame - uint32_t(sizeof(FrameHeader));
    std::memcpy(call.data(), &payload, sizeof payload);
    const size_t part = 4 << 10;
    ASSERT_TRUE(caller.SendBytes({call.begin(), call.begin() + part}));
    FrameHeader header{};
    std::vector<uint8_t> reply;
    ASSERT_TRUE(caller.Receive(header, reply));
    ASSERT_EQ(header.callId, 0u) << "not held back";
    // The holder is cut off at its bound and the call may read on, more
    // than a stall bound after its last byte: its peer sends the rest well
    // within the bound that begins now, and is answered.
    ASSERT_TRUE(holder.ShutByServer(60000));
    ::poll(nullptr, 0, kStallMs / 2);
    ASSERT_TRUE(caller.SendBytes({call.begin() + part, call.end()}));
    do ASSERT_TRUE(caller.Receive(header, reply)) << "cut off while held back";
    while (header.callId == 0);
    EXPECT_EQ(header.callId, 7u);
    EXPECT_EQ(At<int32_t>(reply, 0), S_OK);
}

TEST_F(RpcTest, PeersSendingLargeFramesSlowlyHoldNoRoomForBytesTheyHaveNotSent)
{
    // A budget of 32 MiB and a stall bound of two seconds.
    constexpr size_t kBudget = 32 << 20;
    CServer server = StartServer(false, {"-incoming-bytes", std::to_string(kBudget), "-stall-ms", "2000"});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    LPWSTR text = nullptr;
    LONG* numbers = nullptr;
    const auto reverse = [&](size_t kib) {
        const std::u16string in(kib << 9, u'x');
        const HRESULT hr = test->Reverse(in.c_str(), 0, nullptr, &text, &numbers);
        CoTaskMemFree(text);
        CoTaskMemFree(numbers);
        return hr;
    };
    ASSERT_EQ(reverse(900), S_OK);
    [[maybe_unused]] const long baseKb = ProcessStatus(server.pid, "VmHWM");
    // Peers announce large frames (whose room, twice their size, leaves
    // less than a call of 900 KiB needs) and send them above the floor of
    // 64 KiB a second: none is cut off, and once others have waited for
    // the stall bound, none holds room for more than a read-ahead beyond
    // what it sent, so a well-behaved client's calls of every size go on.
    const struct {
        const char* name;
        int peers;
        uint32_t frame;
        size_t bytesPerTenth; // sent every 100 ms
    } cases[] = {
        {"one at 100 KiB/s", 1, (15 << 20) + (512 << 10), 10 << 10},
        {"four at 100 KiB/s", 4, (3 << 20) + (896 << 10), 10 << 10},
        {"eight at 100 KiB/s, four parked ahead of the client", 8, (3 << 20) + (896 << 10), 10 << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<CRawPeer>> peers;
        for (int i = 0; i < c.peers; ++i) {
            peers.push_back(std::make_unique<CRawPeer>(PublisherSocket()));
            ASSERT_TRUE(peers.back()->Hello());
            FrameHeader header{c.frame, uint8_t(FrameType::Request), 0, kPingSlot, 1};
            std::vector<uint8_t> start(sizeof header);
            std::memcpy(start.data(), &header, sizeof header);
            ASSERT_TRUE(peers.back()->SendBytes(start));
        }
        // Each peer sends on its own, as a process of its own would: one
        // parked for room fills its socket and waits, the others go on.
        std::atomic<bool> stop{false};
        std::vector<std::thread> slow;
        for (auto& peer : peers)
            slow.emplace_back([&, p = peer.get()] {
                const std::vector<uint8_t> piece(c.bytesPerTenth);
                while (!stop.load() && p->SendBytes(piece)) ::poll(nullptr, 0, 100);
            });
        // Served within ten seconds of the stall bound, their fair turn.
        const DWORD bound = com::rpc::SetThreadCallTimeout(2000 + 10000);
        EXPECT_EQ(test->Ping(), S_OK);
        for (size_t kib : {1, 60, 100, 900}) EXPECT_EQ(reverse(kib), S_OK) << kib << " KiB";
        com::rpc::SetThreadCallTimeout(bound);
        for (auto& peer : peers) EXPECT_FALSE(peer->ShutByServer(0));
        stop = true;
        for (auto& peer : peers) peer->Shutdown();
        for (auto& thread : slow) thread.join();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LE(ProcessStatus(server.pid, "VmHWM") - baseKb, long(kBudget * 3 / 2 / 1024));
#endif
    }
}
