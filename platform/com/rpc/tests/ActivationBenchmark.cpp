// bench_activation: a client's activations of a local server beside what a
// plain program does for the same ends, measured in the same run. Each
// benchmark alternates one of each and reports the ratio of their medians
// as the counter "ratio".
// - ColdActivation: CoCreateInstance (CLSCTX_LOCAL_SERVER) with no server
//   running, so that rpc_test_server is started, and the first call on the
//   new object; beside starting raw_socket_server, connecting to it and one
//   round trip.
// - CreateCallRelease: one create/call/release cycle against a running
//   server (another object keeps it); beside connecting to a running raw
//   server, one round trip and closing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/com/Atl.h"
#include "platform/com/RpcMarshal.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The frames of an empty call, as bench_rpc sizes them.
constexpr size_t kRequestHead = sizeof(com::rpc::FrameHeader) + sizeof(uint64_t) + sizeof(IID);
constexpr size_t kReplyHead = sizeof(com::rpc::FrameHeader) + sizeof(int32_t);

std::string g_folder;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The test class with rpc_test_server as its local server.
bool RegisterTestClass()
{
    CRegKey server;
    const std::u16string path = u"CLSID\\" + com::GuidText(CLSID_RpcTest) + u"\\LocalServer32";
    return server.Create(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS &&
           server.SetStringValue(nullptr, u"\"" + win::Utf8ToUtf16(RPC_TEST_BIN_DIR "/rpc_test_server") + u"\"") ==
               ERROR_SUCCESS;
}

// Waits until process pid has ended (10 s at most).
void WaitForEnd(pid_t pid)
{
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ::close(fd);
}

// A raw_socket_server child serving `clients` clients at socketPath.
class CRawServer {
public:
    CRawServer(const std::string& socketPath, long clients) : m_path(socketPath)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = RPC_TEST_BIN_DIR "/raw_socket_server", request = std::to_string(kRequestHead),
                    reply = std::to_string(kReplyHead), count = std::to_string(clients);
        char* args[] = {program.data(), m_path.data(), request.data(), reply.data(), count.data(), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, args, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char line[16];
        m_ready = m_pid > 0 && ::read(out[0], line, sizeof line) > 0;
        ::close(out[0]);
    }
    ~CRawServer()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    CRawServer(const CRawServer&) = delete;
    CRawServer& operator=(const CRawServer&) = delete;
    bool Ready() const { return m_ready; }

    // Connects, makes one round trip of an empty call's sizes and closes.
    bool ConnectAndCall() const
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, m_path.c_str());
        std::vector<char> buffer(std::max(kRequestHead, kReplyHead));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::write(fd, buffer.data(), kRequestHead) == ssize_t(kRequestHead);
        for (size_t got = 0; ok && got < kReplyHead;) {
            ssize_t n = ::read(fd, buffer.data() + got, kReplyHead - got);
            ok = n > 0;
            got += ok ? size_t(n) : 0;
        }
        ::close(fd);
        return ok;
    }

private:
    std::string m_path;
    pid_t m_pid = -1;
    bool m_ready = false;
};

CComPtr<IRpcTest> Activate()
{
    CComPtr<IRpcTest> test;
    CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test));
    return test;
}

// Releases the last object of a server started for it and waits until the
// server has ended; false when the object did not answer.
bool ReleaseLast(CComPtr<IRpcTest>& test)
{
    DWORD pid = 0;
    const bool answered = test && SUCCEEDED(test->GetProcessId(&pid));
    test.Release();
    if (answered) WaitForEnd(pid_t(pid));
    return answered;
}

void Report(benchmark::State& state, bool ok, const std::vector<double>& com, const std::vector<double>& raw)
{
    if (!ok) state.SkipWithError("an activation or a round trip failed");
    state.counters["com_ms"] = Median(com) * 1e3;
    state.counters["raw_ms"] = Median(raw) * 1e3;
    state.counters["ratio"] = Median(raw) > 0 ? Median(com) / Median(raw) : 0;
}

void ColdActivation(benchmark::State& state)
{
    std::vector<double> com, raw;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            CRawServer server(g_folder + "/raw.sock", 1);
            ok = ok && server.Ready() && server.ConnectAndCall();
            raw.push_back(Since(start));
        }
        start = Clock::now();
        CComPtr<IRpcTest> test = Activate();
        ok = ok && test && test->Ping() == S_OK;
        com.push_back(Since(start));
        // Not timed: the server ends once its object is released.
        ok = ReleaseLast(test) && ok;
    }
    Report(state, ok, com, raw);
}
BENCHMARK(ColdActivation)->Unit(benchmark::kMillisecond)->UseRealTime();

void CreateCallRelease(benchmark::State& state)
{
    CComPtr<IRpcTest> keeper = Activate();
    CRawServer server(g_folder + "/raw.sock", 1L << 30);
    std::vector<double> com, raw;
    bool ok = keeper && server.Ready();
    for (auto _ : state) {
        auto start = Clock::now();
        ok = ok && server.ConnectAndCall();
        raw.push_back(Since(start));
        start = Clock::now();
        {
            CComPtr<IRpcTest> test = Activate();
            ok = ok && test && test->Ping() == S_OK;
        }
        com.push_back(Since(start));
    }
    ok = ReleaseLast(keeper) && ok;
    Report(state, ok, com, raw);
}
BENCHMARK(CreateCallRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir folder("velmora-bench-activation");
    g_folder = folder.Path();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 1;
    if (RegisterTestClass()) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        result = 0;
    }
    CoUninitialize();
    return result;
}
