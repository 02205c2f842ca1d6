// bench_rpc: calls through the object layer beside raw Unix-socket round
// trips of the same frame sizes between two processes, measured in the same
// run. Each benchmark alternates blocks of the call and of its baseline and
// reports the ratio of their times as the counter "ratio"; with several
// threads, each side runs for a fixed time and "ratio" is the baseline's
// throughput over the calls'. A single caller makes its calls and round
// trips on the benchmark's own thread: handing each block to another thread
// put the sleeping caller and its peer on other processors at every block,
// which made both sides several times slower than a steady round trip. The
// same round trips between an independent pair of processes, neither of
// them this one, are timed in the same run ("pair_us", "raw_vs_pair").
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/com/Atl.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/RpcMarshal.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/testsupport/CChildProcess.h"
#include "platform/testsupport/CTestStateDir.h"

namespace {

using Clock = std::chrono::steady_clock;

CComPtr<IRpcTest> g_test;
CComPtr<IDispatch> g_dispatch;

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
            while (ReadAll(fds[1], m_buffer.data(), in) && WriteAll(fds[1], m_buffer.data(), out)) {}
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
    bool Started() const { return m_fd >= 0 && m_child > 0; }

private:
    size_t m_in, m_out;
    int m_fd = -1;
    pid_t m_child = -1;
    std::vector<uint8_t> m_buffer;
};

// The microseconds of one round trip of in and out bytes between two fresh
// processes: this program started again as "--raw-pair", which times steady
// round trips with a peer of its own for ms milliseconds; 0 when that failed.
double IndependentPairMicroseconds(size_t in, size_t out, int ms)
{
    test::CChildProcess pair({std::filesystem::read_symlink("/proc/self/exe").string(), "--raw-pair",
                              std::to_string(in), std::to_string(out), std::to_string(ms)});
    const std::string text = pair.ReadLine();
    return std::strtod(text.c_str(), nullptr);
}

// The "--raw-pair" process: prints the microseconds of one round trip with
// a peer it forks, over ms milliseconds of steady round trips.
int RunRawPair(size_t in, size_t out, int ms)
{
    CRawPeer peer(in, out);
    if (!peer.Started() || !peer.RoundTrip()) return 1;
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    long long trips = 0;
    for (; Clock::now() < end; ++trips)
        if (!peer.RoundTrip()) return 1;
    std::printf("%.3f\n", std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(trips));
    return 0;
}

// Threads that run blocks of work together, kept for the whole benchmark
// (a client keeps its threads; lanes and thread state are made once).
class CBlockThreads {
public:
    explicit CBlockThreads(int count, COINIT apartment = COINIT_MULTITHREADED) : m_apartment(apartment)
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
        CoInitializeEx(nullptr, m_apartment);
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

    const COINIT m_apartment;
    std::mutex m_lock;
    std::condition_variable m_start, m_done;
    const std::function<void(int)>* m_block = nullptr;
    uint64_t m_generation = 0;
    int m_left = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Alternates a block of calls and a block of baseline round trips with a
// peer of in and out bytes, both on this thread, and reports both times and
// their ratio; the independent pair's round trip is timed before and after.
void Compare(benchmark::State& state, int perBlock, const std::function<bool()>& call, size_t in, size_t out)
{
    CRawPeer raw(in, out);
    constexpr int kPairMs = 150;
    double pair = IndependentPairMicroseconds(in, out, kPairMs);
    double callTime = 0, rawTime = 0;
    bool ok = raw.Started();
    const auto seconds = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < perBlock; ++i)
            if (!raw.RoundTrip()) ok = false;
        rawTime += seconds(start);
        start = Clock::now();
        for (int i = 0; i < perBlock; ++i)
            if (!call()) ok = false;
        callTime += seconds(start);
    }
    pair = (pair + IndependentPairMicroseconds(in, out, kPairMs)) / 2;
    if (!ok || pair <= 0) state.SkipWithError("a call or round trip failed");
    const double calls = double(state.iterations()) * perBlock;
    state.counters["call_us"] = callTime / calls * 1e6;
    state.counters["raw_us"] = rawTime / calls * 1e6;
    state.counters["pair_us"] = pair;
    state.counters["raw_vs_pair"] = pair > 0 ? rawTime / calls * 1e6 / pair : 0;
    state.counters["calls_per_s"] = calls / callTime;
    state.counters["ratio"] = callTime / rawTime;
    state.counters["request_bytes"] = double(in);
    state.counters["reply_bytes"] = double(out);
    state.SetLabel("1 caller thread; client and server: 2 processes; raw: this process and 1 peer; "
                   "pair: 2 other processes");
}

// Alternates periods of calls and of baseline round trips, each on
// `threads` threads at once that all run for the same fixed time, and
// reports the throughput of both and their ratio: no thread waits for the
// slowest of the others, on either side.
void CompareOverTime(benchmark::State& state, int threads, std::chrono::milliseconds period,
                     const std::function<bool()>& call, std::vector<std::unique_ptr<CRawPeer>>& raw,
                     COINIT apartment = COINIT_MULTITHREADED)
{
    CBlockThreads workers(threads, apartment);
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
    state.SetLabel(std::to_string(threads) + (apartment == COINIT_MULTITHREADED ? "" : " single-threaded apartment") +
                   " caller threads; client and server: 2 processes; raw: this process and " +
                   std::to_string(raw.size()) + " peers");
}

void EmptyCall(benchmark::State& state)
{
    Compare(
        state, 200, [] { return g_test->Ping() == S_OK; }, kRequestHead, kReplyHead);
}
BENCHMARK(EmptyCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void EightClientThreads(benchmark::State& state)
{
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<CRawPeer>> raw;
    for (int i = 0; i < kThreads; ++i) raw.push_back(std::make_unique<CRawPeer>(kRequestHead, kReplyHead));
    CompareOverTime(
        state, kThreads, std::chrono::milliseconds(100), [] { return g_test->Ping() == S_OK; }, raw);
}
BENCHMARK(EightClientThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Threads of single-threaded apartments share their one connection: large
// calls that queue behind each other on it (a name of about 900 KB asked
// of IDispatch, which the server does not know), against raw round trips of
// about the same sizes on a socket of each thread's own.
void LargeCallsFromApartmentsSharingAConnection(benchmark::State& state)
{
    constexpr int kThreads = 16;
    constexpr size_t kNameBytes = 900 * 1024;
    static const std::u16string name(kNameBytes / sizeof(char16_t), u'n');
    if (!g_dispatch && FAILED(g_test->QueryInterface(&g_dispatch.p))) return state.SkipWithError("no IDispatch");
    std::vector<std::unique_ptr<CRawPeer>> raw;
    for (int i = 0; i < kThreads; ++i)
        raw.push_back(std::make_unique<CRawPeer>(kRequestHead + 12 + kNameBytes, kReplyHead + 12));
    CompareOverTime(
        state, kThreads, std::chrono::milliseconds(300),
        [] {
            LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
            DISPID id = 0;
            return g_dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id) == DISP_E_UNKNOWNNAME;
        },
        raw, COINIT_APARTMENTTHREADED);
    state.counters["request_bytes"] = double(kRequestHead + 12 + kNameBytes);
    state.counters["reply_bytes"] = double(kReplyHead + 12);
}
BENCHMARK(LargeCallsFromApartmentsSharingAConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    state.counters["values"] = kCount;
    Compare(
        state, 50,
        [&] {
            VARIANT* out = nullptr;
            const bool ok = g_test->EchoValues(kCount, values.data(), &out) == S_OK;
            for (DWORD i = 0; out && i < kCount; ++i) VariantClear(&out[i]);
            CoTaskMemFree(out);
            return ok;
        },
        kRequestHead + 4 + 1 + 4 + payload, kReplyHead + 1 + 4 + payload);
}
BENCHMARK(CallWith1000Variants)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Runs against the test server in a fresh state directory.
int RunAgainstServer(int argc, char** argv)
{

    // The server, started directly and asked for the class while it runs.
    test::CChildProcess server({std::string(RPC_TEST_BIN_DIR) + "/rpc_test_server", "-control"},
                               test::CChildProcess::EndBy::Kill);
    if (!server.Started()) return 1;
    server.ReadLine();

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                   reinterpret_cast<void**>(&g_test)))) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        result = 0;
    }
    g_dispatch.Release();
    g_test.Release();
    server.Kill();
    return result;
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--raw-pair")
        return RunRawPair(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
    int result = 1;
    {
        const test::CTestStateDir stateDir("velmora-bench");
        result = RunAgainstServer(argc, argv);
    }
    std::_Exit(result);
}
