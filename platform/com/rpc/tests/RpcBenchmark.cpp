// bench_rpc: round trips through the object layer beside a raw Unix-socket
// round trip between two processes, measured in the same run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/com/Atl.h"
#include "platform/com/ComVariant.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"

extern char** environ;

namespace {

CComPtr<IRpcTest> g_test;

// 16 bytes to a child process that sends them back.
void RawUnixSocketRoundTrip(benchmark::State& state)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        char buffer[16];
        while (::read(fds[1], buffer, sizeof buffer) == ssize_t(sizeof buffer))
            if (::write(fds[1], buffer, sizeof buffer) != ssize_t(sizeof buffer)) break;
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[16] = {};
    for (auto _ : state) {
        if (::write(fds[0], buffer, sizeof buffer) != ssize_t(sizeof buffer) ||
            ::read(fds[0], buffer, sizeof buffer) != ssize_t(sizeof buffer))
            state.SkipWithError("echo");
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(RawUnixSocketRoundTrip);

void EmptyCall(benchmark::State& state)
{
    for (auto _ : state)
        if (g_test->Ping() != S_OK) state.SkipWithError("Ping");
}
BENCHMARK(EmptyCall);

void CallWith1000Variants(benchmark::State& state)
{
    constexpr DWORD kCount = 1000;
    CComVariant values[kCount];
    for (DWORD i = 0; i < kCount; ++i) {
        if (i % 3 == 0) values[i] = LONG(i);
        if (i % 3 == 1) values[i] = double(i) / 7;
        if (i % 3 == 2) values[i] = u"value";
    }
    for (auto _ : state) {
        VARIANT* out = nullptr;
        if (g_test->EchoValues(kCount, values, &out) != S_OK) state.SkipWithError("EchoValues");
        for (DWORD i = 0; out && i < kCount; ++i) VariantClear(&out[i]);
        CoTaskMemFree(out);
    }
}
BENCHMARK(CallWith1000Variants);

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/velmora-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    ::setenv("VELMORA_STATE_DIR", folder, 1);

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
    std::filesystem::remove_all(folder);
    std::_Exit(result);
}
