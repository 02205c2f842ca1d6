// Activation under churn, across processes: clients that create, call and
// release in quick succession never meet a server that is leaving; servers
// started for them end once idle, one at a time, and leave no socket.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/com/rpc/CClassDirectory.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"

namespace {

using namespace std::chrono_literals;

struct CCycle {
    pid_t server;
    long long had, letGo; // steady-clock ns: object had, about to be released
};

struct CChurn {
    std::vector<CCycle> cycles;
    std::vector<std::string> failures;
};

// The report of "rpc_test_client churn N", read until the client ends.
CChurn ReadChurn(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    CChurn churn;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        CCycle cycle{};
        if (kind == "ok" && (words >> cycle.server >> cycle.had >> cycle.letGo))
            churn.cycles.push_back(cycle);
        else
            churn.failures.push_back(line);
    }
    return churn;
}

// Waits until process pid has ended, at most `bound`.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds bound)
{
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return !com::rpc::CClassDirectory::ProcessAlive(pid);
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, int(bound.count())) == 1;
    ::close(fd);
    return ended || !com::rpc::CClassDirectory::ProcessAlive(pid);
}

// True once condition() holds, which other processes bring about; looked at
// again each time this thread is scheduled, for 10 s at most.
template <class Condition> bool WaitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The processes of the exporter sockets in the folder.
std::vector<pid_t> SocketOwners()
{
    std::vector<pid_t> owners;
    for (const auto& entry : std::filesystem::directory_iterator(com::rpc::ExporterDirectory())) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.ends_with(".sock")) owners.push_back(com::rpc::CClassDirectory::PidOf(name));
    }
    return owners;
}

// The socket owners that are no longer alive.
std::vector<pid_t> OrphanSockets()
{
    std::vector<pid_t> orphans;
    for (pid_t pid : SocketOwners())
        if (!com::rpc::CClassDirectory::ProcessAlive(pid)) orphans.push_back(pid);
    return orphans;
}

// The servers of the cycles never overlap: each one served from its first
// object to its last before the next one served anything.
void ExpectOneServerAtATime(const std::vector<CCycle>& cycles)
{
    std::map<pid_t, std::pair<long long, long long>> spans;
    for (const CCycle& c : cycles) {
        auto [it, added] = spans.try_emplace(c.server, c.had, c.letGo);
        if (!added) {
            it->second.first = std::min(it->second.first, c.had);
            it->second.second = std::max(it->second.second, c.letGo);
        }
    }
    std::vector<std::pair<long long, long long>> ordered;
    for (const auto& [pid, span] : spans) ordered.push_back(span);
    std::sort(ordered.begin(), ordered.end());
    for (size_t i = 1; i < ordered.size(); ++i)
        EXPECT_LT(ordered[i - 1].second, ordered[i].first) << "two servers at once, server " << i;
}

// Cycles in ctest; VELMORA_CHURN_CYCLES asks for more (the full run is 1,000).
int Cycles(int usual)
{
    const char* asked = std::getenv("VELMORA_CHURN_CYCLES");
    return asked ? std::max(1, std::atoi(asked)) : usual;
}

} // namespace

TEST_F(RpcTest, OneClientChurnsWithoutFailure)
{
    const int cycles = Cycles(200);
    std::vector<std::string> failures;
    pid_t last = 0;
    for (int i = 0; i < cycles; ++i) {
        CComPtr<IRpcTest> test;
        HRESULT hr = CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                      reinterpret_cast<void**>(&test));
        if (FAILED(hr)) {
            failures.push_back("create " + std::to_string(i) + ": " + std::to_string(hr));
            continue;
        }
        DWORD pid = 0, again = 0, live = 0, waiting = 0;
        const HRESULT calls[] = {test->Ping(), test->GetProcessId(&pid), test->GetLiveObjects(&live, &waiting),
                                 test->Ping(), test->GetProcessId(&again)};
        for (HRESULT call : calls)
            if (FAILED(call)) failures.push_back("call " + std::to_string(i) + ": " + std::to_string(call));
        last = pid_t(pid);
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
    // The last server ends by itself, and takes its socket with it.
    ASSERT_NE(last, 0);
    EXPECT_TRUE(WaitForEnd(last, 15s));
    EXPECT_EQ(OrphanSockets(), std::vector<pid_t>{});
}

TEST_F(RpcTest, EightClientsFromAColdStartShareOneServerAtATime)
{
    const int cycles = Cycles(200);
    std::vector<CServer> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(Spawn("rpc_test_client", {"churn", std::to_string(cycles)}));
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    std::vector<CCycle> all;
    for (const CServer& client : clients) {
        CChurn churn = ReadChurn(client.out, deadline);
        EXPECT_EQ(churn.failures, std::vector<std::string>{});
        EXPECT_EQ(churn.cycles.size(), size_t(cycles));
        all.insert(all.end(), churn.cycles.begin(), churn.cycles.end());
    }
    ExpectOneServerAtATime(all);
    for (const CServer& client : clients) ::waitpid(client.pid, nullptr, 0);
    // Every server has ended or ends by itself; no socket outlives its process.
    for (const CCycle& c : all) EXPECT_TRUE(WaitForEnd(c.server, 15s)) << c.server;
    EXPECT_EQ(OrphanSockets(), std::vector<pid_t>{});
}

TEST_F(RpcTest, ClientsStartingTogetherFromColdUnderLoadAllGetTheirObject)
{
    // Every core busy: a starting server and its clients are scheduled late.
    struct CHogs {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        CHogs()
        {
            for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
                threads.emplace_back([this] {
                    while (!stop.load(std::memory_order_relaxed)) {}
                });
        }
        ~CHogs()
        {
            stop = true;
            for (auto& thread : threads) thread.join();
        }
    } hogs;
    std::vector<std::string> failures;
    for (int round = 0; round < 20; ++round) {
        std::vector<CServer> clients;
        for (int i = 0; i < 8; ++i) clients.push_back(Spawn("rpc_test_client", {"churn", "1"}));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::vector<pid_t> servers;
        for (const CServer& client : clients) {
            CChurn churn = ReadChurn(client.out, deadline);
            for (const std::string& failure : churn.failures)
                failures.push_back("round " + std::to_string(round) + ": " + failure);
            for (const CCycle& cycle : churn.cycles) servers.push_back(cycle.server);
            ::waitpid(client.pid, nullptr, 0);
        }
        // From cold again: every server of the round has ended.
        for (pid_t server : servers) ASSERT_TRUE(WaitForEnd(server, 15s)) << server;
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(RpcTest, ServerStartedForAClientThatNeverComesEndsWithinTheBound)
{
    // Started as an activation starts it, but nobody asks it for an object.
    CServer server = Spawn("rpc_test_server", {"-Embedding"});
    ASSERT_EQ(ReadLine(server).rfind("registered", 0), 0u);
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    EXPECT_EQ(::waitpid(server.pid, &status, 0), server.pid);
    // Five seconds of idle bound, and the time a busy machine takes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(OrphanSockets(), std::vector<pid_t>{});
    EXPECT_EQ(SocketOwners(), std::vector<pid_t>{});
}

TEST_F(RpcTest, ServerOfAClientKilledDuringActivationEnds)
{
    CServer client = Spawn("rpc_test_client", {"hold", "0"});
    // Killed as soon as a server runs for it: its activation is under way or
    // has just ended.
    pid_t server = 0;
    ASSERT_TRUE(WaitUntil([&] {
        if (!std::filesystem::exists(com::rpc::ExporterDirectory())) return false;
        for (pid_t owner : SocketOwners())
            if (owner != client.pid) server = owner;
        return server != 0;
    }));
    ::kill(client.pid, SIGKILL);
    ::waitpid(client.pid, nullptr, 0);
    EXPECT_TRUE(WaitForEnd(server, 15s));
    // The dead client's socket goes when the next exporter starts.
    CComPtr<IRpcTest> none;
    RegisterTestClass(false);
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&none)),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(OrphanSockets(), std::vector<pid_t>{});
}

TEST_F(RpcTest, ExporterStartRemovesSocketsAndEntriesOfEndedProcesses)
{
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string directory = com::rpc::ExporterDirectory();
    const std::string name = std::to_string(dead) + "-0badf00d";
    const std::string entry = directory + "/classes/" + win::Utf16ToUtf8(com::GuidText(CLSID_RpcTest)) + "/" + name;
    std::filesystem::create_directories(directory + "/classes/" + win::Utf16ToUtf8(com::GuidText(CLSID_RpcTest)));
    ::chmod(directory.c_str(), 0700);
    // A socket file as a process killed while serving leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory + "/" + name + ".sock";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    std::ofstream(entry).close();

    RegisterTestClass(false);
    CComPtr<IRpcTest> none;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&none)),
        REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(entry));
}
