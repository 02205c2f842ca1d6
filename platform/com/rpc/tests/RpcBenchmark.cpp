// bench_rpc: calls through the object layer beside raw Unix-socket round
// trips of the same frame sizes between two processes, measured in the same
// run. Each benchmark alternates blocks of the call and of its baseline and
// reports the ratio of their times as the counter "ratio"; with several
// threads, each side runs for a fixed time and "ratio" is the baseline's
// throughput over the calls'.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/com/Atl.h"
#include "platform/com/ComVariant.h"
#include "platform/com/RpcMarshal.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/testsupport/CTestStateDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

CComPtr<IRpcTest> g_test;

// The object layer's frames: header, object id and interface id before a
// request's parameters, header and HRESULT before a reply's.
constexpr size_t kRequestHead = sizeof(com::rpc::FrameHeader) + sizeof(uint64_t) + sizeof(IID);
constexpr size_t kReplyHead = sizeof(com::rpc::FrameHeader) + sizeof(int32_t);

bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done <= 0) return false;
        p += done;
        n -= size_t(done);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t done = ::read(fd, p, n);
        if (done <= 0) return false;
        p += done;
        n -= size_t(done);
    }
    return true;
}

// A child process that answers every `in` bytes with `out` bytes: the raw
// baseline of a call whose request and reply have those sizes.
class CRawPeer {
public:
    CRawPeer(size_t in, size_t out) : m_in(in), m_out(out)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        // Allocated before the fork: the child of a threaded process
        // allocates nothing.
        m_buffer.resize(std::max(in, out));
        m_child = ::fork();
        if (m_child == 0) {
            // Only its own end stays open, so every peer sees its end.
            for (int fd = 3; fd < 4096; ++fd)
                if (fd != fds[1]) ::close(fd);
            while (ReadAll(fds[1], m_buffer.data(), in) && WriteAll(fds[1], m_buffer.data(), out)) {
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~CRawPeer()
    {
        ::close(m_fd);
        ::waitpid(m_child, nullptr, 0);
    }
    bool RoundTrip() { return WriteAll(m_fd, m_buffer.data(), m_in) && ReadAll(m_fd, m_buffer.data(), m_out); }

private:
    size_t m_in, m_out;
    int m_fd = -1;
    pid_t m_child = -1;
    std::vector<uint8_t> m_buffer;
};

// Threads that run blocks of work together, kept for the whole benchmark
// (a client keeps its threads; lanes and thread state are made once).
class CBlockThreads {
public:
    explicit CBlockThreads(int count)
    {
        for (int i = 0; i < count; ++i) m_threads.emplace_back([this, i] { Loop(i); });
    }
    ~CBlockThreads()
    {
        {
            std::scoped_lock lock(m_lock);
            m_stop = true;
        }
        m_start.notify_all();
        for (auto& t : m_threads) t.join();
    }
    // Runs block(i) on thread i of each; the wall time until all ended.
    double Run(const std::function<void(int)>& block)
    {
        const auto start = Clock::now();
        {
            std::unique_lock lock(m_lock);
            m_block = &block;
            m_left = int(m_threads.size());
            ++m_generation;
            m_start.notify_all();
            m_done.wait(lock, [this] { return m_left == 0; });
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    void Loop(int index)
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(int)>* block = nullptr;
            {
                std::unique_lock lock(m_lock);
                m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
                if (m_stop) break;
                seen = m_generation;
                block = m_block;
            }
            (*block)(index);
            std::scoped_lock lock(m_lock);
            if (--m_left == 0) m_done.notify_all();
        }
        CoUninitialize();
    }

    std::mutex m_lock;
    std::condition_variable m_start, m_done;
    const std::function<void(int)>* m_block = nullptr;
    uint64_t m_generation = 0;
    int m_left = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Alternates a block of calls and a block of baseline round trips, each on
// `threads` threads at once, and reports both times and their ratio.
void Compare(benchmark::State& state, int threads, int perBlock, const std::function<bool()>& call,
             std::vector<std::unique_ptr<CRawPeer>>& raw)
{
    CBlockThreads workers(threads);
    double callTime = 0, rawTime = 0;
    std::atomic<bool> ok{true};
    for (auto _ : state) {
        rawTime += workers.Run([&](int t) {
            for (int i = 0; i < perBlock; ++i)
                if (!raw[size_t(t)]->RoundTrip()) ok = false;
        });
        callTime += workers.Run([&](int) {
            for (int i = 0; i < perBlock; ++i)
                if (!call()) ok = false;
        });
    }
    if (!ok) state.SkipWithError("a call failed");
    const double calls = double(state.iterations()) * threads * perBlock;
    state.counters["call_us"] = callTime / calls * threads * 1e6;
    state.counters["raw_us"] = rawTime / calls * threads * 1e6;
    state.counters["calls_per_s"] = calls / callTime;
    state.counters["ratio"] = callTime / rawTime;
}

// Alternates periods of calls and of baseline round trips, each on
// `threads` threads at once that all run for the same fixed time, and
// reports the throughput of both and their ratio: no thread waits for the
// slowest of the others, on either side.
void CompareOverTime(benchmark::State& state, int threads, std::chrono::milliseconds period,
                     const std::function<bool()>& call, std::vector<std::unique_ptr<CRawPeer>>& raw)
{
    CBlockThreads workers(threads);
    std::atomic<bool> ok{true};
    double callTime = 0, rawTime = 0, calls = 0, trips = 0;
    const auto runFor = [&](const std::function<bool(int)>& one, double& count) {
        std::atomic<long long> done{0};
        const auto deadline = Clock::now() + period;
        const double elapsed = workers.Run([&](int t) {
            long long mine = 0;
            while (Clock::now() < deadline) {
                if (!one(t)) ok = false;
                ++mine;
            }
            done += mine;
        });
        count += double(done.load());
        return elapsed;
    };
    for (auto _ : state) {
        rawTime += runFor([&](int t) { return raw[size_t(t)]->RoundTrip(); }, trips);
        callTime += runFor([&](int) { return call(); }, calls);
    }
    if (!ok) state.SkipWithError("a call failed");
    state.counters["calls_per_s"] = calls / callTime;
    state.counters["raw_per_s"] = trips / rawTime;
    state.counters["ratio"] = (trips / rawTime) / (calls / callTime);
}

void EmptyCall(benchmark::State& state)
{
    std::vector<std::unique_ptr<CRawPeer>> raw;
    raw.push_back(std::make_unique<CRawPeer>(kRequestHead, kReplyHead));
    Compare(state, 1, 200, [] { return g_test->Ping() == S_OK; }, raw);
}
BENCHMARK(EmptyCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void EightClientThreads(benchmark::State& state)
{
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<CRawPeer>> raw;
    for (int i = 0; i < kThreads; ++i) raw.push_back(std::make_unique<CRawPeer>(kRequestHead, kReplyHead));
    CompareOverTime(state, kThreads, std::chrono::milliseconds(100), [] { return g_test->Ping() == S_OK; }, raw);
}
BENCHMARK(EightClientThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void CallWith1000Variants(benchmark::State& state)
{
    constexpr DWORD kCount = 1000;
    std::vector<CComVariant> values(kCount);
    for (DWORD i = 0; i < kCount; ++i) {
        if (i % 3 == 0) values[i] = LONG(i);
        if (i % 3 == 1) values[i] = double(i) / 7;
        if (i % 3 == 2) values[i] = u"value";
    }
    // The same bytes each way as the call: the values, with the count and
    // the array's presence and count before them.
    com::rpc::CBuffer marshaled;
    com::rpc::CWriter w(marshaled, nullptr);
    com::rpc::WriteElements(w, static_cast<const VARIANT*>(values.data()), kCount);
    const size_t payload = marshaled.Size();
    std::vector<std::unique_ptr<CRawPeer>> raw;
    raw.push_back(std::make_unique<CRawPeer>(kRequestHead + 4 + 1 + 4 + payload, kReplyHead + 1 + 4 + payload));
    state.counters["bytes_each_way"] = double(payload);
    Compare(state, 1, 50, [&] {
        VARIANT* out = nullptr;
        const bool ok = g_test->EchoValues(kCount, values.data(), &out) == S_OK;
        for (DWORD i = 0; out && i < kCount; ++i) VariantClear(&out[i]);
        CoTaskMemFree(out);
        return ok;
    }, raw);
}
BENCHMARK(CallWith1000Variants)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Runs against the test server in a fresh state directory.
int RunAgainstServer(int argc, char** argv)
{

    // The server, started directly and asked for the class while it runs.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = std::string(RPC_TEST_BIN_DIR) + "/rpc_test_server";
    char control[] = "-control";
    char* args[] = {path.data(), control, nullptr};
    pid_t server = 0;
    if (::posix_spawn(&server, path.c_str(), &actions, nullptr, args, environ) != 0) return 1;
    ::close(in[0]);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
    }

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                   reinterpret_cast<void**>(&g_test)))) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        result = 0;
    }
    g_test.Release();
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return result;
}

int main(int argc, char** argv)
{
    int result = 1;
    {
        const test::CTestStateDir stateDir("velmora-bench");
        result = RunAgainstServer(argc, argv);
    }
    std::_Exit(result);
}
