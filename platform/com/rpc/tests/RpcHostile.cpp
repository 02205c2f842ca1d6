// rpc_hostile: replays a hostile mix against a running rpc_test_server for a
// while (oversized counts, a peer that never reads its replies, 2,000
// connections, peers that never complete their handshake) and then checks
// that a normal client's calls take their usual time and that the server's
// threads, memory and open files are back within bounds. Run on demand by
// scripts/hostile-rpc; prints what it measured, exits 1 when a bound fails.
//
//   rpc_hostile [seconds]   (60 unless given)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/Rpc.h"
#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/testsupport/CChildProcess.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/ProcessStatus.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/win/WinString.h"

using namespace com::rpc;
using Clock = std::chrono::steady_clock;

namespace {

template <class T> void Put(std::vector<uint8_t>& p, const T& value)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    p.insert(p.end(), b, b + sizeof value);
}

std::vector<uint8_t> Frame(FrameType type, uint16_t method, uint64_t callId, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame;
    Put(frame, FrameHeader{uint32_t(payload.size()), uint8_t(type), 0, method, callId});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A peer speaking the protocol by hand; every operation gives up quietly.
class CPeer {
public:
    explicit CPeer(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
        timeval tv{5, 0};
        if (m_fd >= 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (m_fd >= 0) ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    ~CPeer() { Close(); }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;
    void Close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool Ok() const { return m_fd >= 0; }
    bool Send(const std::vector<uint8_t>& bytes)
    {
        return m_fd >= 0 &&
               ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(bytes.size());
    }
    bool Receive(std::vector<uint8_t>& payload)
    {
        FrameHeader header{};
        if (!ReadAll(&header, sizeof header) || header.size > kMaxFrameBytes) return false;
        payload.resize(header.size);
        return ReadAll(payload.data(), payload.size());
    }
    bool Hello()
    {
        std::vector<uint8_t> p;
        Put(p, kHelloMagic);
        Put(p, kLowestVersion);
        Put(p, kHighestVersion);
        Put(p, uint32_t(::getpid()));
        const std::string name = std::to_string(::getpid()) + "-bad";
        Put(p, uint16_t(name.size()));
        p.insert(p.end(), name.begin(), name.end());
        std::vector<uint8_t> ack;
        return Send(Frame(FrameType::Hello, 0, 0, p)) && Receive(ack);
    }
    // A test object made through this connection (0 when it failed).
    uint64_t CreateTestObject(const IID& iid)
    {
        std::vector<uint8_t> p, reply;
        Put(p, kControlObject);
        Put(p, GUID{});
        Put(p, CLSID_RpcTest);
        Put(p, IID_IClassFactory);
        if (!Send(Frame(FrameType::Request, kActivate, 1, p)) || !Receive(reply) || reply.size() < 13) return 0;
        uint64_t factory = 0;
        std::memcpy(&factory, reply.data() + 5, 8);
        p.clear();
        Put(p, factory);
        Put(p, IID_IClassFactory);
        Put(p, uint8_t(kObjRefNull));
        Put(p, iid);
        if (!Send(Frame(FrameType::Request, 3, 2, p)) || !Receive(reply) || reply.size() < 13) return 0;
        uint64_t object = 0;
        std::memcpy(&object, reply.data() + 5, 8);
        return object;
    }

private:
    bool ReadAll(void* p, size_t n)
    {
        auto* b = static_cast<uint8_t*>(p);
        while (n > 0) {
            ssize_t got = m_fd >= 0 ? ::recv(m_fd, b, n, 0) : -1;
            if (got <= 0) return false;
            b += got;
            n -= size_t(got);
        }
        return true;
    }
    int m_fd = -1;
};

long OpenFiles(pid_t pid)
{
    std::error_code error;
    long count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

struct CFigures {
    double callUs;
    long threads, rssKb, files;
};

// The normal client's median call time and the server's threads, memory and files.
CFigures Measure(IRpcTest* test, pid_t server)
{
    std::vector<double> times;
    for (int i = 0; i < 500; ++i) {
        const auto start = Clock::now();
        if (test->Ping() != S_OK) return {-1, -1, -1, -1};
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return {times[times.size() / 2], test::ProcessStatus(server, "Threads"), test::ProcessStatus(server, "VmRSS"),
            OpenFiles(server)};
}

void Print(const char* when, const CFigures& f)
{
    std::printf("%-28s call %8.1f us  threads %4ld  memory %7ld KiB  open files %5ld\n", when, f.callUs, f.threads,
                f.rssKb, f.files);
    std::fflush(stdout);
}

} // namespace

// Runs against the test server in a fresh state directory.
int RunAgainstServer(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    rlimit files{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &files);

    // The server as a service would run it: a file limit of 65536 (as the
    // unit sc systemd writes), its threads ending after a second idle.
    std::string path = std::string(RPC_TEST_BIN_DIR) + "/rpc_test_server";
    test::CChildProcess child({path, "-control", "-idle-ms", "1000", "-files", "65536"});
    if (!child.Started()) return 2;
    const pid_t server = child.Pid();
    child.ReadLine();

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 0;
    {
        CComPtr<IRpcTest> test;
        if (FAILED(CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                    reinterpret_cast<void**>(&test)))) {
            std::fprintf(stderr, "rpc_hostile: the test server cannot be reached\n");
            ::kill(server, SIGKILL);
            return 2;
        }
        std::string socket;
        const std::string classes = ExporterDirectory() + "/classes/" + win::Utf16ToUtf8(com::GuidText(CLSID_RpcTest));
        for (const auto& entry : std::filesystem::directory_iterator(classes))
            socket = ExporterDirectory() + "/" + entry.path().filename().string() + ".sock";

        const CFigures before = Measure(test, server);
        Print("before", before);

        // The mix: held connections (2,000 after the handshake, 200 silent),
        // a peer that never reads, and oversized counts over and over.
        std::vector<std::unique_ptr<CPeer>> held;
        for (int i = 0; i < 2000; ++i) {
            held.push_back(std::make_unique<CPeer>(socket));
            held.back()->Hello();
        }
        for (int i = 0; i < 200; ++i) held.push_back(std::make_unique<CPeer>(socket));
        CPeer deaf(socket);
        deaf.Hello();
        const uint64_t deafObject = deaf.CreateTestObject(IID_IRpcTest);
        std::vector<uint8_t> ping;
        Put(ping, deafObject);
        Put(ping, IID_IRpcTest);
        for (int i = 0; i < 20000 && deaf.Send(Frame(FrameType::Request, 3, 100 + i, ping)); ++i) {}
        CFigures worst{0, 0, 0, 0};
        long oversized = 0;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            for (int i = 0; i < 50; ++i) {
                CPeer peer(socket);
                if (!peer.Hello()) continue;
                const uint64_t object = peer.CreateTestObject(IID_IDispatch);
                std::vector<uint8_t> p;
                Put(p, object);
                Put(p, IID_IDispatch);
                Put(p, IID_NULL);
                Put(p, uint8_t(0));         // names absent
                Put(p, uint32_t(1u << 20)); // but counted
                Put(p, uint32_t(0));
                peer.Send(Frame(FrameType::Request, 5, 9, p));
                std::vector<uint8_t> reply;
                peer.Receive(reply); // the server closes instead
                ++oversized;
            }
            const CFigures during = Measure(test, server);
            worst = {std::max(worst.callUs, during.callUs), std::max(worst.threads, during.threads),
                     std::max(worst.rssKb, during.rssKb), std::max(worst.files, during.files)};
        }
        Print("worst during the mix", worst);
        std::printf("oversized-count calls sent: %ld\n", oversized);
        held.clear();
        deaf.Close();

        // Back within bounds once the mix has stopped (idle threads end
        // after a second; a blocked reply gives up after its send timeout).
        CFigures after{};
        const auto settle = Clock::now() + std::chrono::seconds(45);
        do {
            after = Measure(test, server);
            if (after.threads <= before.threads + 2 && after.files <= before.files + 4) break;
            ::poll(nullptr, 0, 500);
        } while (Clock::now() < settle);
        Print("after", after);
        const bool ok = after.callUs >= 0 && after.callUs <= 3 * before.callUs + 50 &&
                        after.threads <= before.threads + 2 && after.files <= before.files + 4 &&
                        after.rssKb <= before.rssKb + 64 * 1024;
        std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
        result = ok ? 0 : 1;
    }
    CoUninitialize();
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return result;
}

int main(int argc, char** argv)
{
    int result = 2;
    {
        const test::CTestStateDir stateDir("velmora-hostile");
        result = RunAgainstServer(argc, argv);
    }
    std::_Exit(result);
}
