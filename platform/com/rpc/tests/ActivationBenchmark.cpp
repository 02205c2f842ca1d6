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
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/com/Atl.h"
#include "platform/com/RpcMarshal.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/testsupport/CRawSocketServer.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

using Clock = std::chrono::steady_clock;

// The frames of an empty call, as bench_rpc sizes them.
constexpr size_t kRequestHead = sizeof(com::rpc::FrameHeader) + sizeof(uint64_t) + sizeof(IID);
constexpr size_t kReplyHead = sizeof(com::rpc::FrameHeader) + sizeof(int32_t);

std::string g_folder;

// The test class with rpc_test_server as its local server.
bool RegisterTestClass()
{
    CRegKey server;
    const std::u16string path = u"CLSID\\" + com::GuidText(CLSID_RpcTest) + u"\\LocalServer32";
    return server.Create(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS &&
           server.SetStringValue(nullptr, u"\"" + win::Utf8ToUtf16(RPC_TEST_BIN_DIR "/rpc_test_server") + u"\"") ==
               ERROR_SUCCESS;
}

// A raw_socket_server child serving `clients` clients at socketPath.
class CRawServer : public test::CRawSocketServer {
public:
    CRawServer(const std::string& socketPath, long clients)
        : CRawSocketServer(RPC_TEST_BIN_DIR "/raw_socket_server", socketPath, kRequestHead, kReplyHead, clients)
    {
    }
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
    if (answered) test::WaitForProcessEnd(pid_t(pid));
    return answered;
}

void Report(benchmark::State& state, bool ok, const std::vector<double>& com, const std::vector<double>& raw)
{
    if (!ok) state.SkipWithError("an activation or a round trip failed");
    state.counters["com_ms"] = test::Median(com) * 1e3;
    state.counters["raw_ms"] = test::Median(raw) * 1e3;
    state.counters["ratio"] = test::Median(raw) > 0 ? test::Median(com) / test::Median(raw) : 0;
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
            raw.push_back(test::SecondsSince(start));
        }
        start = Clock::now();
        CComPtr<IRpcTest> test = Activate();
        ok = ok && test && test->Ping() == S_OK;
        com.push_back(test::SecondsSince(start));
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
        raw.push_back(test::SecondsSince(start));
        start = Clock::now();
        {
            CComPtr<IRpcTest> test = Activate();
            ok = ok && test && test->Ping() == S_OK;
        }
        com.push_back(test::SecondsSince(start));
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
