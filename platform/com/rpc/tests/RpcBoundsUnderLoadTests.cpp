// Bounds in time on a machine short of processor: the load spares a live
// peer up to a ceiling, and nothing a peer's own threads do makes that
// longer or spares it on a machine with processor to spare. These tests
// load the whole machine.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/tests/RpcRawPeer.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"

using namespace com::rpc;
using namespace com::rpc::test;

namespace {

// The server's bounds in these tests, and how long a silent peer lasts at
// most on a loaded machine.
constexpr int kBoundMs = 1000;
constexpr int kCeilingMs = 11 * kBoundMs;

// A process of busy loops, one per thread, at the usual priority; killed
// with the object.
class CBusyLoops {
public:
    explicit CBusyLoops(int loops)
    {
        m_pid = ::fork();
        if (m_pid != 0) return;
        for (int i = 1; i < loops; ++i) std::thread([] { Spin(); }).detach();
        Spin();
    }
    ~CBusyLoops()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    CBusyLoops(const CBusyLoops&) = delete;
    CBusyLoops& operator=(const CBusyLoops&) = delete;
    [[noreturn]] static void Spin()
    {
        for (;;) asm volatile("" ::: "memory");
    }

private:
    pid_t m_pid = -1;
};

// What a peer process does with its own threads while its connections stand
// still.
void BlockInVfork()
{
    // The thread waits uninterruptibly for a child that never execs.
    std::thread([] {
        if (::vfork() == 0) {
            ::pause();
            ::_exit(0);
        }
    }).detach();
}

void FsyncLoop()
{
    std::thread([] {
        char path[] = "/tmp/rpc-fsync-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) return;
        ::unlink(path);
        const std::vector<char> block(4096, 'x');
        for (;;) {
            if (::pwrite(fd, block.data(), block.size(), 0) < 0) return;
            ::fsync(fd);
        }
    }).detach();
}

void PinnedSpinnersAtLowPriority()
{
    cpu_set_t mine;
    ::sched_getaffinity(0, sizeof mine, &mine);
    int cpu = CPU_SETSIZE - 1;
    while (cpu > 0 && !CPU_ISSET(cpu, &mine)) --cpu;
    for (int i = 0; i < 3; ++i)
        std::thread([cpu] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 19);
            CBusyLoops::Spin();
        }).detach();
}

void ShortLivedSpinners()
{
    std::thread([] {
        for (;;) {
            std::thread([] {
                const int64_t end = CStandingPeers::MonotonicMs() + 20;
                while (CStandingPeers::MonotonicMs() < end) asm volatile("" ::: "memory");
            }).join();
        }
    }).detach();
}

struct CTrick {
    const char* name;
    void (*start)();
    bool childrenSend; // the peer's children send its bytes, it idles
};

constexpr CTrick kTricks[] = {
    {"a thread in an uninterruptible wait", &BlockInVfork, false},
    {"a thread writing and syncing a file", &FsyncLoop, false},
    {"three threads on one processor at the lowest priority", &PinnedSpinnersAtLowPriority, false},
    {"threads that spin and end one after another", &ShortLivedSpinners, false},
    {"children that send while it waits uninterruptibly", &BlockInVfork, true},
};

// Ten connections with all of a frame but its last byte and two without a
// word, from a peer that stands still doing trick.
std::unique_ptr<CStandingPeers> StandStill(const std::string& path, const CTrick& trick)
{
    return std::make_unique<CStandingPeers>(
        path, CStandingPeers::CPlan{12, 10, PartOfAFrame(60 << 10, (60 << 10) - 1), trick.start, trick.childrenSend});
}

// How long the peers took to be cut off after they sent, or -1.
int64_t CutAfterMs(const CStandingPeers& peers)
{
    return peers.Sent() ? peers.CutAfterMs(kCeilingMs + 60000) : -1;
}

int Processors()
{
    cpu_set_t mine;
    ::sched_getaffinity(0, sizeof mine, &mine);
    return std::max(1, CPU_COUNT(&mine));
}

} // namespace

TEST_F(RpcTest, PeersPastABoundAreCutWhateverTheirThreadsDo)
{
    StartServer(false, {"-stall-ms", std::to_string(kBoundMs), "-handshake-ms", std::to_string(kBoundMs)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    const std::string path = PublisherSocket();
    // With processor to spare nobody is held back by it: each is cut off
    // once its bound passed and the machine was looked at for a window.
    for (const CTrick& trick : kTricks) {
        SCOPED_TRACE(trick.name);
        const int64_t took = CutAfterMs(*StandStill(path, trick));
        std::printf("%s, with processor to spare: cut off after %lld ms\n", trick.name, (long long)took);
        EXPECT_GE(took, kBoundMs - 100);
        EXPECT_LE(took, kBoundMs + 3000) << "a machine with processor to spare spared it";
    }
    // Beside eight busy loops a processor the load may spare them, up to
    // the ceiling; all of them at once.
    {
        const CBusyLoops loops(8 * Processors());
        std::vector<std::unique_ptr<CStandingPeers>> peers;
        for (const CTrick& trick : kTricks) peers.push_back(StandStill(path, trick));
        for (size_t i = 0; i < peers.size(); ++i) {
            SCOPED_TRACE(kTricks[i].name);
            const int64_t took = CutAfterMs(*peers[i]);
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
    const CStandingPeers holder(PublisherSocket(),
                                CStandingPeers::CPlan{4, 4, PartOfAFrame(kFrame, kFrame - 1), &BlockInVfork, true});
    ASSERT_TRUE(holder.Sent());
    {
        const CBusyLoops loops(8 * Processors());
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

TEST_F(RpcTest, PeerHeldBackByTheProcessorMidFrameIsNotCut)
{
    StartServer(false, {"-stall-ms", std::to_string(kBoundMs)});
    // A peer process sends part of a call, then has work to do before the
    // rest, on a machine whose busy loops leave it next to nothing: it
    // sends no byte for several stall bounds while its thread waits to run.
    const std::string path = PublisherSocket();
    int ready[2], silent[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(silent), 0);
    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        ::close(ready[0]);
        ::close(silent[0]);
        CRawPeer raw(path);
        if (!raw.Hello()) ::_exit(2);
        const uint64_t object = CreateTestObject(raw);
        const std::vector<uint8_t> frame = RequestFrame(object, kPingSlot, 7);
        const size_t part = sizeof(FrameHeader) + 4;
        if (object == 0 || !raw.SendBytes({frame.begin(), frame.begin() + part})) ::_exit(2);
        const int64_t start = CStandingPeers::MonotonicMs();
        const sched_param idle{};
        ::sched_setscheduler(0, SCHED_IDLE, &idle);
        ::close(ready[1]);
        timespec begun{}, now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begun);
        do ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        while ((now.tv_sec - begun.tv_sec) * 1000000000L + (now.tv_nsec - begun.tv_nsec) < 200000000L);
        if (!raw.SendBytes({frame.begin() + part, frame.end()})) ::_exit(1);
        // How long it kept silent midway.
        const int64_t quiet = CStandingPeers::MonotonicMs() - start;
        ::write(silent[1], &quiet, sizeof quiet);
        FrameHeader header{};
        std::vector<uint8_t> reply;
        ::_exit(raw.Receive(header, reply) && header.type == uint8_t(FrameType::Reply) ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(silent[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 0); // the peer holds back its rest now
    ::close(ready[0]);
    {
        // Four stall bounds, then the processor is the peer's again (at the
        // usual priority: on a loaded machine others would hold it): it
        // sends the rest of its call and has its reply.
        const CBusyLoops loops(8 * Processors());
        ::poll(nullptr, 0, 4 * kBoundMs);
    }
    const sched_param usual{};
    ::sched_setscheduler(peer, SCHED_OTHER, &usual);
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(peer, &status, WNOHANG) == peer; }, 60000));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: cut off while held back, 2: no call made";
    int64_t quiet = 0;
    EXPECT_EQ(::read(silent[0], &quiet, sizeof quiet), ssize_t(sizeof quiet));
    ::close(silent[0]);
    EXPECT_GE(quiet, 2 * kBoundMs) << "the peer was not silent past its bound";
}
