// bench_service_activation: a client's cold activation of the runtime
// itself (the service program, registered as the DA server's local server)
// beside what a plain program does for the same ends, measured in the same
// run: CoCreateInstance of the DA server with no server running and one call
// on it (QueryInterface), against starting raw_socket_server, connecting to
// it and one round trip. It alternates one of each and reports the ratio of
// their medians as the counter "ratio".
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/Rpc.h"
#include "platform/com/RpcMarshal.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/opc/Opc.h"
#include "platform/testsupport/CRawSocketServer.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The frames of an empty call, as bench_rpc sizes them.
constexpr size_t kRequestHead = sizeof(com::rpc::FrameHeader) + sizeof(uint64_t) + sizeof(IID);
constexpr size_t kReplyHead = sizeof(com::rpc::FrameHeader) + sizeof(int32_t);

std::string g_folder;

// Runs a program to its end; its exit status (-1 when it did not end by itself).
int Run(std::vector<std::string> args, int out = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The pids of the processes that publish clsid now.
std::vector<pid_t> Publishers(REFCLSID clsid)
{
    std::vector<pid_t> pids;
    std::error_code error;
    const std::string folder = com::rpc::ExporterDirectory() + "/classes/" + win::Utf16ToUtf8(com::GuidText(clsid));
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        pids.push_back(pid_t(std::atol(entry.path().filename().c_str())));
    return pids;
}

void ColdActivationOfTheRuntime(benchmark::State& state)
{
    std::vector<double> com, raw;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            test::CRawSocketServer baseline(RAW_SOCKET_SERVER, g_folder + "/raw.sock", kRequestHead, kReplyHead, 1);
            ok = baseline.Ready() && baseline.ConnectAndCall() && ok;
            raw.push_back(test::SecondsSince(start));
        }
        start = Clock::now();
        CComPtr<IUnknown> server;
        ok = ok && SUCCEEDED(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER));
        CComPtr<IOPCCommon> common;
        ok = ok && server && SUCCEEDED(server->QueryInterface(&common.p));
        com.push_back(test::SecondsSince(start));
        // Not timed: the server ends once its last object is released.
        const std::vector<pid_t> running = Publishers(CLSID_VelmoraRuntimeServer);
        common.Release();
        server.Release();
        for (pid_t pid : running) test::WaitForProcessEnd(pid);
    }
    if (!ok) state.SkipWithError("an activation or a round trip failed");
    state.counters["com_ms"] = test::Median(com) * 1e3;
    state.counters["raw_ms"] = test::Median(raw) * 1e3;
    state.counters["ratio"] = test::Median(raw) > 0 ? test::Median(com) / test::Median(raw) : 0;
}
BENCHMARK(ColdActivationOfTheRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir folder("velmora-bench-service-activation");
    g_folder = folder.Path();
    if (Run({SERVICE_PROGRAM, "-RegServer"}) != 0) return 1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CoUninitialize();
    return 0;
}
