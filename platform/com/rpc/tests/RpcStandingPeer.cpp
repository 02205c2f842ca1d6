// rpc_standing_peer: peers that stand still, for the object layer's tests of
// its bounds in time, in a process (and process group) of their own, idle
// but for their bytes and what their threads are told to do.
//
//   rpc_standing_peer SOCKET CONNECTIONS HELLOS SIZE SENT TRICK
//     connects CONNECTIONS times to SOCKET, says Hello on the first HELLOS
//     and sends each of those the header of a request of SIZE bytes and SENT
//     of them; prints "sent", then the ms from its last byte until the
//     server had shut every connection. TRICK is what its threads do
//     meanwhile: none, vfork (one waits uninterruptibly for a child that
//     never execs), fsync (one writes and syncs a file), pinned (three spin
//     on one processor at the lowest priority), short-lived (threads spin
//     20 ms each, one after another) or children (its child sends the
//     bytes; it waits as vfork does).
//   rpc_standing_peer busy N
//     N threads spin until it is killed.
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/rpc/tests/RpcRawPeer.h"

using namespace com::rpc::test;

namespace {

int64_t MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

[[noreturn]] void Spin()
{
    for (;;) asm volatile("" ::: "memory");
}

void BlockInVfork()
{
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

void PinnedSpinners()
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
            Spin();
        }).detach();
}

void ShortLivedSpinners()
{
    std::thread([] {
        for (;;)
            std::thread([] {
                const int64_t end = MonotonicMs() + 20;
                while (MonotonicMs() < end) asm volatile("" ::: "memory");
            }).join();
    }).detach();
}

int Stand(const char* path, int connections, int hellos, uint32_t size, uint32_t sent, const std::string& trick)
{
    ::setpgid(0, 0);
    const std::vector<uint8_t> bytes = PartOfAFrame(size, sent);
    std::vector<std::unique_ptr<CRawPeer>> peers;
    for (int i = 0; i < connections; ++i) {
        peers.push_back(std::make_unique<CRawPeer>(path));
        if (i < hellos && !peers.back()->Hello()) return 2;
    }
    const auto send = [&] {
        for (int i = 0; i < hellos; ++i)
            if (!peers[size_t(i)]->SendBytes(bytes)) return false;
        return true;
    };
    if (trick == "children") {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(send() ? 0 : 2);
        int status = 0;
        if (::waitpid(child, &status, 0) != child || status != 0) return 2;
    } else if (!send()) {
        return 2;
    }
    const int64_t last = MonotonicMs();
    std::printf("sent\n");
    std::fflush(stdout);
    if (trick == "vfork" || trick == "children") BlockInVfork();
    if (trick == "fsync") FsyncLoop();
    if (trick == "pinned") PinnedSpinners();
    if (trick == "short-lived") ShortLivedSpinners();
    // Asleep until the server shuts them, one after another.
    std::vector<pollfd> open;
    for (auto& peer : peers) open.push_back({peer->Fd(), POLLRDHUP, 0});
    while (!open.empty()) {
        if (::poll(open.data(), open.size(), -1) < 0 && errno != EINTR) return 2;
        std::erase_if(open, [](const pollfd& p) { return (p.revents & (POLLRDHUP | POLLHUP)) != 0; });
    }
    std::printf("%lld\n", (long long)(MonotonicMs() - last));
    std::fflush(stdout);
    // Its trick's threads end with it (a child in vfork is ended by its
    // group's end).
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "busy") == 0) {
        ::setpgid(0, 0);
        for (int i = 1; i < std::atoi(argv[2]); ++i) std::thread(Spin).detach();
        Spin();
    }
    if (argc != 7) {
        std::fprintf(stderr, "usage: rpc_standing_peer SOCKET CONNECTIONS HELLOS SIZE SENT TRICK | busy N\n");
        return 2;
    }
    return Stand(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), uint32_t(std::atoll(argv[4])),
                 uint32_t(std::atoll(argv[5])), argv[6]);
}
