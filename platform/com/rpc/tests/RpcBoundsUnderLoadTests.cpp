// Bounds in time on a machine short of processor: the load spares a live
// peer up to a ceiling, and nothing a peer's own threads do makes that
// longer or spares it on a machine with processor to spare. These tests
// load the whole machine.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/PeerScheduling.h"
#include "platform/com/rpc/tests/RpcRawPeer.h"
#include "platform/com/rpc/tests/RpcStandingPeers.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"

using namespace com::rpc;
using namespace com::rpc::test;

namespace {

// The server's bounds in these tests, and how long a silent peer lasts at
// most on a loaded machine.
constexpr int kBoundMs = 1000;
constexpr int kCeilingMs = 11 * kBoundMs;

// What a peer's threads do while it stands still.
const struct {
    const char* name;
    const char* trick;
} kTricks[] = {
    {"a thread in an uninterruptible wait", "vfork"},
    {"a thread writing and syncing a file", "fsync"},
    {"three threads on one processor at the lowest priority", "pinned"},
    {"threads that spin and end one after another", "short-lived"},
    {"children that send while it waits uninterruptibly", "children"},
};

const std::string kStandingPeer = RPC_TEST_BIN_DIR "/rpc_standing_peer";

int64_t MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int Processors()
{
    cpu_set_t mine;
    ::sched_getaffinity(0, sizeof mine, &mine);
    return std::max(1, CPU_COUNT(&mine));
}

// Ten connections with all of a frame but its last byte and two without a
// word, from a peer that stands still doing trick.
CStandingPeers StandStill(const std::string& path, const char* trick)
{
    return CStandingPeers(kStandingPeer, path, CStandingPeers::CPlan{12, 10, 60 << 10, (60 << 10) - 1, trick});
}

CStandingPeers BusyLoops()
{
    return CStandingPeers::Busy(kStandingPeer, 8 * Processors());
}

// Whether the server found the machine short of processor, by its own
// rule, at any window of a bound while this lives (or since it was last
// asked): it spares a peer only while each window it looks at is short, but
// a span much longer than a window may average out to processor to spare.
// Each window weighs half as much as the next, so what the server finds
// at first depends on the windows before: one watch sees them all.
class CShortnessWatch {
public:
    explicit CShortnessWatch(pid_t server)
        : m_shortage(server), m_thread([this] {
              const auto nowNs = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
              constexpr int64_t kWindowNs = int64_t(kBoundMs) * 1000000;
              // The first answer only starts the watch.
              m_shortage.Short(nowNs(), kWindowNs);
              std::unique_lock lock(m_lock);
              while (!m_wake.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return m_stop; }))
                  m_short = m_shortage.Short(nowNs(), kWindowNs) || m_short;
          })
    {
    }
    ~CShortnessWatch()
    {
        {
            std::scoped_lock lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Whether it found the machine short since it was last asked.
    bool Take()
    {
        std::scoped_lock lock(m_lock);
        return std::exchange(m_short, false);
    }

private:
    CProcessorShortage m_shortage;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_short = false;
    std::thread m_thread;
};

// How long the peers took to be cut off after they sent, or -1.
int64_t CutAfterMs(const CStandingPeers& peers)
{
    return peers.Sent() ? peers.CutAfterMs(kCeilingMs + 60000) : -1;
}

} // namespace

TEST_F(RpcTest, PeersPastABoundAreCutWhateverTheirThreadsDo)
{
    const CServer server =
        StartServer(false, {"-stall-ms", std::to_string(kBoundMs), "-handshake-ms", std::to_string(kBoundMs)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const std::string path = PublisherSocket();
    // With processor to spare nobody is held back by it: each is cut off
    // once its bound passed and the machine was looked at for a window,
    // whatever its threads do. Whether the machine had processor to spare
    // meanwhile, as the server tells it: other work on it may leave it
    // short.
    CShortnessWatch watch(server.pid);
    for (const auto& trick : kTricks) {
        SCOPED_TRACE(trick.name);
        watch.Take();
        const int64_t took = CutAfterMs(StandStill(path, trick.trick));
        const bool machineShort = watch.Take();
        std::printf("%s, %s: cut off after %lld ms\n", trick.name,
                    machineShort ? "with other work short of processor" : "with processor to spare", (long long)took);
        EXPECT_GE(took, kBoundMs - 100);
        EXPECT_LE(took, (machineShort ? kCeilingMs : kBoundMs) + 3000) << "spared beyond its bound";
    }
    // Beside eight busy loops a processor the load may spare them, up to
    // the ceiling; all of them at once.
    {
        const CStandingPeers loops = BusyLoops();
        std::vector<CStandingPeers> peers;
        for (const auto& trick : kTricks) peers.push_back(StandStill(path, trick.trick));
        for (size_t i = 0; i < peers.size(); ++i) {
            SCOPED_TRACE(kTricks[i].name);
            const int64_t took = CutAfterMs(peers[i]);
            std::printf("%s, beside busy loops: cut off after %lld ms\n", kTricks[i].name, (long long)took);
            EXPECT_GE(took, kBoundMs - 100);
            EXPECT_LE(took, kCeilingMs + 3000) << "spared beyond the ceiling";
        }
    }
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, PeerHoldingTheBudgetFromItsChildrenKeepsOthersWaitingNoLongerThanTheCeiling)
{
    // Four frames whose room is nearly the whole budget, sent but their
    // last byte by the child of a peer that waits uninterruptibly
    // meanwhile, on a machine eight busy loops a processor deep.
    constexpr size_t kBudget = 32 << 20;
    StartServer(false, {"-incoming-bytes", std::to_string(kBudget), "-stall-ms", std::to_string(kBoundMs)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    constexpr uint32_t kFrame = kBudget / 8 - (64 << 10);
    const CStandingPeers holder(kStandingPeer, PublisherSocket(),
                                CStandingPeers::CPlan{4, 4, kFrame, kFrame - 1, "children"});
    ASSERT_TRUE(holder.Sent());
    {
        const CStandingPeers loops = BusyLoops();
        // A call that needs room waits for the holder's cut-off.
        const std::u16string text(900 << 9, u'x');
        LPWSTR reversed = nullptr;
        LONG* numbers = nullptr;
        const DWORD bound = com::rpc::SetThreadCallTimeout(kCeilingMs + 10000);
        EXPECT_EQ(test->Reverse(text.c_str(), 0, nullptr, &reversed, &numbers), S_OK);
        com::rpc::SetThreadCallTimeout(bound);
        CoTaskMemFree(reversed);
        CoTaskMemFree(numbers);
    }
    const int64_t took = holder.CutAfterMs(kCeilingMs + 60000);
    std::printf("the holder was cut off after %lld ms\n", (long long)took);
    EXPECT_GE(took, 0);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, LivePeerSilentMidFrameWhileTheMachineIsShortIsNotCut)
{
    StartServer(false, {"-stall-ms", std::to_string(kBoundMs)});
    // A peer process sends part of a call and the rest only when told, four
    // stall bounds later, while busy loops hold every processor: a live
    // peer the load holds back.
    const std::string path = PublisherSocket();
    int ready[2], go[2], silent[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(silent), 0);
    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        ::close(silent[0]);
        CRawPeer raw(path);
        if (!raw.Hello()) ::_exit(2);
        const uint64_t object = CreateTestObject(raw);
        const std::vector<uint8_t> frame = RequestFrame(object, kPingSlot, 7);
        const size_t part = sizeof(FrameHeader) + 4;
        if (object == 0 || !raw.SendBytes({frame.begin(), frame.begin() + part})) ::_exit(2);
        const int64_t start = MonotonicMs();
        ::close(ready[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 0 || !raw.SendBytes({frame.begin() + part, frame.end()})) ::_exit(1);
        // How long it kept silent midway.
        const int64_t quiet = MonotonicMs() - start;
        if (::write(silent[1], &quiet, sizeof quiet) != sizeof quiet) ::_exit(2);
        FrameHeader header{};
        std::vector<uint8_t> reply;
        ::_exit(raw.Receive(header, reply) && header.type == uint8_t(FrameType::Reply) ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(silent[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 0); // the peer holds back its rest now
    ::close(ready[0]);
    {
        const CStandingPeers loops = BusyLoops();
        ::poll(nullptr, 0, 4 * kBoundMs);
    }
    ::close(go[1]);
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(peer, &status, WNOHANG) == peer; }, 60000));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: cut off while held back, 2: no call made";
    int64_t quiet = 0;
    EXPECT_EQ(::read(silent[0], &quiet, sizeof quiet), ssize_t(sizeof quiet));
    ::close(silent[0]);
    EXPECT_GE(quiet, 4 * kBoundMs) << "the peer was not silent past its bound";
}
