// Item changes delivered per second to a client in another process: the
// runtime program serves one group of simulated items whose values change
// at every poll, and this process counts the entries its data callback
// receives ("changes_per_s"), against the changes its items offer
// ("vs_offered", 1 when every change arrives). The baseline, in the same
// run, moves the same records (client handle, VARIANT value, quality, time
// stamp, error) in batches of the same size from another process over a
// local socket pair ("socket_per_s"); "vs_socket" is the ratio of the two.
// A smoke run takes a hundredth of each number of items.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DeviceClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/testsupport/BenchmarkSmoke.h"
#include "platform/testsupport/CChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the entries of every data change.
class CCountingSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(CCountingSink)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
     HRESULT*) override
    {
        if (dwTransid != 0 || dwCount == 0) return S_OK;
        {
            std::scoped_lock lock(m_lock);
            m_changes += dwCount;
            ++m_calls;
        }
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

    // Waits until at least count entries arrived in all; false after the
    // patience.
    bool WaitForChanges(uint64_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kPatience, [&] { return m_changes >= count; });
    }
    uint64_t Changes()
    {
        std::scoped_lock lock(m_lock);
        return m_changes;
    }
    uint64_t Calls()
    {
        std::scoped_lock lock(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_changes = 0;
    uint64_t m_calls = 0;
};

// The runtime program on a database of count simulated items (read-count
// signals: a new value at every read), with this process as its client.
constexpr int kItemsPerSignal = 100;
class CServedItems {
public:
    explicit CServedItems(int count)
    {
        RunProgram({RUNTIME_PROGRAM, "-RegServer"});
        const std::u16string n = win::Utf8ToUtf16(std::to_string(count));
        // A signal of its own for every hundred items, as values of a device
        // come apart: one signal for all, taken by every poll thread in
        // turn, was what a poll waited for most.
        const std::u16string signals =
            win::Utf8ToUtf16(std::to_string((count + kItemsPerSignal - 1) / kItemsPerSignal));
        const std::u16string script =
            u"INSERT INTO SimulationSignals (ID, ParentID, Name, Type) "
            u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            signals +
            u") SELECT i, 1, 'Reads' || i, 0 FROM n;"
            u"INSERT INTO Devices (ID, ParentID, Name, Simulate, IPAddress) VALUES (1, 1, 'Bench', -1, '127.0.0.1');"
            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Simulate, SimulationSignal, ModbusType, UseConversion) "
            u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            n + u") SELECT i, 1, 'Item' || i, -1, 1 + (i - 1) / " + win::Utf8ToUtf16(std::to_string(kItemsPerSignal)) +
            u", 8, 0 FROM n;";
        const std::string path = m_stateDir.Path() + "/bench.mdb";
        if (daclient::MakeDatabase(path, script, {u"SimulationSignals", u"Devices", u"DataItemsRoot"}) != S_OK ||
            !daclient::MakeActive(win::Utf8ToUtf16(path)))
            return;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_initialized = true;
        server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER);
        for (int i = 1; i <= count; ++i) ids.push_back(u"Bench.Item" + win::Utf8ToUtf16(std::to_string(i)));
    }
    ~CServedItems()
    {
        server.Release();
        if (m_initialized) CoUninitialize();
    }

    // The runtime program's process, 0 when there is none.
    pid_t Program() { return FindProgramProcess(RUNTIME_PROGRAM, m_stateDir.Path()); }

    // Stops the program (SIGTERM) and starts it again with the environment
    // variable name set to value when given (the program inherits this
    // process's environment): false when it does not come back.
    bool Restart(const char* name = nullptr, const char* value = nullptr)
    {
        const pid_t program = Program();
        server.Release();
        if (program != 0 && (::kill(program, SIGTERM) != 0 || !WaitForExit(program, 60000))) return false;
        if (name) ::setenv(name, value, 1);
        const HRESULT hr = server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER);
        if (name) ::unsetenv(name);
        return SUCCEEDED(hr);
    }

    CComPtr<IOPCServer> server;
    std::vector<std::u16string> ids;

private:
    CServiceTestDir m_stateDir;
    bool m_initialized = false;
};

// The served items of this process: COM here stays bound to the state
// directory it first used, so every benchmark shares one runtime program
// (the first items of the database's g_servedItems). Made by the first
// benchmark, let go of by main while COM is still there. The option
// --served-items=N serves N items instead (OneAddItems then adds them all).
constexpr const char* kServedItemsFlag = "--served-items=";
int g_servedItems = 100000;
// Each number of items is divided by this: 100 in a smoke run.
int g_sizeDivisor = 1;
std::unique_ptr<CServedItems> g_served;
CServedItems& Served()
{
    if (!g_served) g_served = std::make_unique<CServedItems>(g_servedItems);
    return *g_served;
}

// The processor time a process has taken so far, user and system, in
// seconds; 0 when it cannot be read.
double ProcessCpuSeconds(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: utime and stime
    // are the 12th and 13th of them.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::atof(field.c_str());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// One change as it crosses a process in a data callback.
struct CRecord {
    OPCHANDLE handle;
    VARIANT value;
    WORD quality;
    FILETIME timeStamp;
    HRESULT error;
};

// Records per second moved in batches of batch from a writer process to
// this one over a local socket pair, each batch decoded into its five
// arrays: what a data callback's values cost to cross with no object layer.
double SocketRecordsPerSecond(int batch, int batches)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // Made before the fork: the child of a threaded process allocates nothing.
    std::vector<CRecord> records(size_t(batch), CRecord{});
    const size_t size = size_t(batch);
    std::vector<CRecord> received(size);
    std::vector<OPCHANDLE> handles(size);
    std::vector<VARIANT> values(size);
    std::vector<WORD> qualities(size);
    std::vector<FILETIME> timeStamps(size);
    std::vector<HRESULT> errors(size);
    const auto start = Clock::now();
    const pid_t writer = ::fork();
    if (writer < 0) return 0;
    if (writer == 0) {
        ::close(pair[1]);
        for (int b = 0; b < batches; ++b) {
            for (int i = 0; i < batch; ++i) {
                records[size_t(i)].handle = OPCHANDLE(i);
                records[size_t(i)].value.vt = VT_UI4;
                records[size_t(i)].value.ulVal = ULONG(b);
                records[size_t(i)].quality = 192;
            }
            const char* data = reinterpret_cast<const char*>(records.data());
            size_t left = records.size() * sizeof(CRecord);
            while (left > 0) {
                const ssize_t sent = ::write(pair[0], data, left);
                if (sent <= 0) ::_exit(1);
                data += sent;
                left -= size_t(sent);
            }
        }
        ::_exit(0);
    }
    ::close(pair[0]);
    bool complete = true;
    for (int b = 0; b < batches && complete; ++b) {
        char* data = reinterpret_cast<char*>(received.data());
        size_t left = received.size() * sizeof(CRecord);
        while (left > 0) {
            const ssize_t got = ::read(pair[1], data, left);
            if (got <= 0) {
                complete = false;
                break;
            }
            data += got;
            left -= size_t(got);
        }
        for (size_t i = 0; i < received.size(); ++i) {
            handles[i] = received[i].handle;
            values[i] = received[i].value;
            qualities[i] = received[i].quality;
            timeStamps[i] = received[i].timeStamp;
            errors[i] = received[i].error;
        }
        benchmark::DoNotOptimize(values.data());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(pair[1]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return seconds > 0 ? double(batch) * batches / seconds : 0;
}

void ChangesDeliveredAcrossProcesses(benchmark::State& state)
{
    const int count = int(state.range(0)) / g_sizeDivisor;
    const DWORD rateMs = DWORD(state.range(1));
    CServedItems& served = Served();
    if (!served.server) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    da::CAddedGroup added = da::AddGroup(served.server, nullptr, rateMs);
    CComObject<CCountingSink>* made = nullptr;
    CComObject<CCountingSink>::CreateInstance(&made);
    CComPtr<IOPCDataCallback> sink(made);
    CComQIPtr<IConnectionPointContainer> container(added.group);
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!container || FAILED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)) ||
        FAILED(point->Advise(sink, &cookie)) ||
        !daclient::AddItems(added.group, std::vector<std::u16string>(served.ids.begin(), served.ids.begin() + count))) {
        state.SkipWithError("no subscription");
        return;
    }
    // The initial update first, then whole ticks of changes are timed.
    if (!made->WaitForChanges(uint64_t(count))) {
        state.SkipWithError("no initial update");
        return;
    }
    uint64_t changes = 0, calls = 0;
    double seconds = 0;
    const pid_t program = served.Program();
    const double firstCpu = ProcessCpuSeconds(program);
    for (auto _ : state) {
        const uint64_t firstChanges = made->Changes(), firstCalls = made->Calls();
        const auto start = Clock::now();
        if (!made->WaitForChanges(firstChanges + uint64_t(count) * 20)) {
            state.SkipWithError("changes stopped");
            return;
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        changes += made->Changes() - firstChanges;
        calls += made->Calls() - firstCalls;
    }
    // The runtime's processor time per change delivered: what the load of
    // a shared machine changes least.
    const double cpu = ProcessCpuSeconds(program) - firstCpu;
    point->Unadvise(cookie);
    point.Release();
    container.Release();
    added.group.Release();
    served.server->RemoveGroup(added.handle, TRUE);
    const double perSecond = seconds > 0 ? double(changes) / seconds : 0;
    const double socketPerSecond = SocketRecordsPerSecond(count, 200);
    state.counters["changes_per_s"] = perSecond;
    state.counters["changes_per_call"] = calls ? double(changes) / double(calls) : 0;
    state.counters["runtime_cpu_us_per_change"] = changes && program ? cpu * 1e6 / double(changes) : 0;
    // What the items offer: every item changes at every poll.
    const double offered = double(count) * 1000.0 / rateMs;
    state.counters["offered_per_s"] = offered;
    state.counters["vs_offered"] = perSecond / offered;
    state.counters["socket_per_s"] = socketPerSecond;
    state.counters["vs_socket"] = socketPerSecond > 0 ? perSecond / socketPerSecond : 0;
}
BENCHMARK(ChangesDeliveredAcrossProcesses)
    ->ArgNames({"items", "rate_ms"})
    ->Args({10000, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A client of its own process: this program run with kClientFlag FIRST COUNT
// RATE adds one group of the served items FIRST..FIRST+COUNT-1 at RATE ms
// with a counting data callback, prints "ready" once their initial update
// arrived, and answers each line read with "CHANGES CALLS" so far; it ends
// when its input ends.
constexpr const char* kClientFlag = "--group-client";

int RunGroupClient(int first, int count, DWORD rateMs)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = 1;
    {
        CComPtr<IOPCServer> server;
        std::vector<std::u16string> ids;
        for (int i = first; i < first + count; ++i) ids.push_back(u"Bench.Item" + win::Utf8ToUtf16(std::to_string(i)));
        CComObject<CCountingSink>* sink = nullptr;
        CComObject<CCountingSink>::CreateInstance(&sink);
        CComPtr<IOPCDataCallback> hold(sink);
        da::CAddedGroup added;
        CComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (SUCCEEDED(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER)))
            added = da::AddGroup(server, nullptr, rateMs);
        CComQIPtr<IConnectionPointContainer> container(added.group);
        if (container && SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)) &&
            SUCCEEDED(point->Advise(hold, &cookie)) && daclient::AddItems(added.group, ids) &&
            sink->WaitForChanges(uint64_t(count))) {
            std::printf("ready\n");
            std::fflush(stdout);
            for (std::string line; std::getline(std::cin, line);) {
                std::printf("%llu %llu\n", static_cast<unsigned long long>(sink->Changes()),
                            static_cast<unsigned long long>(sink->Calls()));
                std::fflush(stdout);
            }
            point->Unadvise(cookie);
            status = 0;
        }
    }
    CoUninitialize();
    return status;
}

// One such client process as this program sees it.
class CClientProcess {
public:
    CClientProcess(int first, int count, DWORD rateMs)
        : m_program(
              {"/proc/self/exe", kClientFlag, std::to_string(first), std::to_string(count), std::to_string(rateMs)})
    {
    }

    // True once the client has its group and the initial update.
    bool WaitReady() { return m_program.Started() && m_program.ReadLine() == "ready"; }
    // Asks for the counts; Collect reads the answer, so that all clients
    // are asked at once before any answer is awaited.
    bool Ask() { return m_program.Write("\n"); }
    bool Collect(uint64_t& changes, uint64_t& calls)
    {
        unsigned long long a = 0, b = 0;
        if (std::sscanf(m_program.ReadLine().c_str(), "%llu %llu", &a, &b) != 2) return false;
        changes = a;
        calls = b;
        return true;
    }

private:
    test::CChildProcess m_program;
};

// Equal clients at saturation: 20 client processes, each with one group of
// 1,000 items at 20 ms on its own connection (a million changes offered per
// second); the changes each received while the total reached 100 ticks'
// worth (a few seconds: a client's share then rests on about a hundred
// deliveries, not on the one that crossed the window's edge), as the
// slowest client's share against the fastest's ("min_vs_max", 1 is even)
// and the total rate.
void SaturatedGroupsShare(benchmark::State& state)
{
    constexpr int kGroups = 20;
    const int kItems = 1000 / g_sizeDivisor;
    CServedItems& served = Served();
    if (!served.server) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    std::vector<std::unique_ptr<CClientProcess>> clients;
    for (int g = 0; g < kGroups; ++g) clients.push_back(std::make_unique<CClientProcess>(g * kItems + 1, kItems, 20));
    for (auto& client : clients) {
        if (!client->WaitReady()) {
            state.SkipWithError("a client got no subscription");
            return;
        }
    }
    struct CCounts {
        uint64_t changes = 0, calls = 0;
    };
    const auto poll = [&](std::vector<CCounts>& counts) {
        counts.assign(clients.size(), CCounts{});
        bool ok = true;
        for (auto& client : clients) ok = client->Ask() && ok;
        for (size_t g = 0; g < clients.size(); ++g) ok = clients[g]->Collect(counts[g].changes, counts[g].calls) && ok;
        return ok;
    };
    for (auto _ : state) {
        std::vector<CCounts> first, now;
        if (!poll(first)) {
            state.SkipWithError("a client stopped answering");
            return;
        }
        const auto start = Clock::now();
        // 100 ticks' worth of every group's items in all, however the server
        // spreads them (no one group's count ends the window).
        const uint64_t target = uint64_t(kGroups) * kItems * 100;
        for (uint64_t total = 0; total < target && Clock::now() - start < test::kPatience;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!poll(now)) {
                state.SkipWithError("a client stopped answering");
                return;
            }
            total = 0;
            for (size_t g = 0; g < clients.size(); ++g) total += now[g].changes - first[g].changes;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double low = 1e300, high = 0, total = 0, lowCalls = 1e300, highCalls = 0;
        for (size_t g = 0; g < clients.size(); ++g) {
            const double calls = double(now[g].calls - first[g].calls);
            lowCalls = std::min(lowCalls, calls);
            highCalls = std::max(highCalls, calls);
            const double received = double(now[g].changes - first[g].changes);
            low = std::min(low, received);
            high = std::max(high, received);
            total += received;
        }
        state.counters["min_vs_max"] = high > 0 ? low / high : 0;
        state.counters["calls_min_vs_max"] = highCalls > 0 ? lowCalls / highCalls : 0;
        state.counters["changes_per_s"] = seconds > 0 ? total / seconds : 0;
    }
}
BENCHMARK(SaturatedGroupsShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A size of a process's status in bytes (field "VmRSS:", the resident
// memory, or "VmHWM:", its peak); 0 when it cannot be read.
double StatusBytes(pid_t process, const char* field = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    const size_t length = std::strlen(field);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(length)) * 1024.0;
    return 0;
}
double ResidentBytes(pid_t process)
{
    return StatusBytes(process);
}

// One event client's life: the event server, a subscription with a sink
// that receives a refresh, then everything released. False on a failure.
bool StartAndStopEventClient()
{
    CComPtr<IOPCEventServer> events;
    if (FAILED(events.CoCreateInstance(CLSID_VelmoraRuntimeEventServer, nullptr, CLSCTX_LOCAL_SERVER))) return false;
    CComPtr<IUnknown> unknown;
    DWORD bufferTime = 0, maxSize = 0;
    if (FAILED(events->CreateEventSubscription(TRUE, 100, 0, 1, IID_IOPCEventSubscriptionMgt, &unknown, &bufferTime,
                                               &maxSize)))
        return false;
    CComObject<aetest::CEventSink>* sink = nullptr;
    CComObject<aetest::CEventSink>::CreateInstance(&sink);
    CComPtr<IOPCEventSink> holdSink(sink);
    CComQIPtr<IConnectionPointContainer> container(unknown);
    CComQIPtr<IOPCEventSubscriptionMgt> subscription(unknown);
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!container || !subscription || FAILED(container->FindConnectionPoint(IID_IOPCEventSink, &point)) ||
        FAILED(point->Advise(holdSink, &cookie)) || FAILED(subscription->Refresh(cookie)) || !sink->journal.WaitFor(1))
        return false;
    return SUCCEEDED(point->Unadvise(cookie));
}

// The runtime program's resident memory per subscribed item: a first
// subscription of 100,000 items on tags made for it (cold), the same items
// again after they were removed (warm), and the program's size with the
// items removed after the first and after eleven subscriptions, then over
// eleven event clients started and stopped; the time of the cold add, which
// makes every tag, against a validation of the same IDs.
void MeasureServerMemory(benchmark::State& state, CServedItems& served, const std::string& suffix)
{
    const int kCount = 100000 / g_sizeDivisor;
    const pid_t program = served.Program();
    da::CAddedGroup added = da::AddGroup(served.server, u"Bench", 100);
    CComQIPtr<IOPCItemMgt> items(added.group);
    if (program == 0 || !items) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    std::vector<OPCITEMDEF> defs(kCount);
    for (int i = 0; i < kCount; ++i) {
        defs[size_t(i)].szItemID = const_cast<LPWSTR>(served.ids[size_t(i)].c_str());
        defs[size_t(i)].bActive = TRUE;
        defs[size_t(i)].hClient = OPCHANDLE(i);
    }
    std::vector<OPCHANDLE> handles;
    auto add = [&] {
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        if (FAILED(items->AddItems(DWORD(kCount), defs.data(), &results, &errors))) return;
        handles.clear();
        for (int i = 0; i < kCount; ++i) handles.push_back(results[i].hServer);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    };
    auto remove = [&] {
        HRESULT* errors = nullptr;
        items->RemoveItems(DWORD(handles.size()), handles.data(), &errors);
        CoTaskMemFree(errors);
    };
    const double before = ResidentBytes(program);
    auto start = Clock::now();
    add();
    const double addSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["cold_add_s" + suffix] = addSeconds;
    state.counters["cold_B_per_item" + suffix] = (ResidentBytes(program) - before) / kCount;
    remove();
    const double firstRemoved = ResidentBytes(program);
    add();
    state.counters["warm_B_per_item" + suffix] = (ResidentBytes(program) - before) / kCount;
    for (int cycle = 0; cycle < 10; ++cycle) {
        remove();
        add();
    }
    remove();
    state.counters["removed_1_MB" + suffix] = firstRemoved / 1048576.0;
    state.counters["removed_11_MB" + suffix] = ResidentBytes(program) / 1048576.0;
    // The cold add (it made every tag) against the client's resolving of
    // the same IDs: a validation, which subscribes nothing.
    start = Clock::now();
    OPCITEMRESULT* validated = nullptr;
    HRESULT* validateErrors = nullptr;
    if (SUCCEEDED(items->ValidateItems(DWORD(kCount), defs.data(), FALSE, &validated, &validateErrors))) {
        CoTaskMemFree(validated);
        CoTaskMemFree(validateErrors);
    }
    const double validateSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["validate_s" + suffix] = validateSeconds;
    state.counters["cold_add_vs_validate" + suffix] = validateSeconds > 0 ? addSeconds / validateSeconds : 0;
    added.group.Release();
    served.server->RemoveGroup(added.handle, TRUE);
    // Event clients come and go while the DA client stays: each start makes
    // the event side and each stop lets go of it.
    state.counters["ae_before_MB" + suffix] = ResidentBytes(program) / 1048576.0;
    for (int cycle = 0; cycle < 11; ++cycle) {
        if (!StartAndStopEventClient()) {
            state.SkipWithError("no event subscription");
            return;
        }
        if (cycle == 0) state.counters["ae_1_MB" + suffix] = ResidentBytes(program) / 1048576.0;
    }
    state.counters["ae_11_MB" + suffix] = ResidentBytes(program) / 1048576.0;
}

// One AddItems of every served item (100,000, or as many as
// --served-items says: a million by hand) into a fresh program, with the
// answer's time, the program's resident memory per item it added, and its
// size before and at its peak.
void OneAddItems(benchmark::State& state)
{
    CServedItems& served = Served();
    const int count = int(served.ids.size());
    for (auto _ : state) {
        if (!served.Restart()) {
            state.SkipWithError("the runtime did not start");
            return;
        }
        const pid_t program = served.Program();
        da::CAddedGroup added = da::AddGroup(served.server, u"Bench", 1000);
        CComQIPtr<IOPCItemMgt> items(added.group);
        if (program == 0 || !items) {
            state.SkipWithError("the runtime did not start");
            return;
        }
        std::vector<OPCITEMDEF> defs(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            defs[size_t(i)].szItemID = const_cast<LPWSTR>(served.ids[size_t(i)].c_str());
            defs[size_t(i)].bActive = TRUE;
            defs[size_t(i)].hClient = OPCHANDLE(i);
        }
        const double before = ResidentBytes(program);
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        const auto start = Clock::now();
        const HRESULT hr = items->AddItems(DWORD(count), defs.data(), &results, &errors);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        if (hr != S_OK) {
            state.SkipWithError(("AddItems answered " + std::to_string(unsigned(hr))).c_str());
            return;
        }
        state.counters["items"] = count;
        state.counters["add_s"] = seconds;
        state.counters["B_per_item"] = (ResidentBytes(program) - before) / count;
        state.counters["before_MB"] = before / 1048576.0;
        state.counters["peak_MB"] = StatusBytes(program, "VmHWM:") / 1048576.0;
        added.group.Release();
        served.server->RemoveGroup(added.handle, TRUE);
    }
}
BENCHMARK(OneAddItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The measure above side by side, each on a fresh program: the C library's
// allocator as the program sets it (one arena), with its default of eight
// arenas per core, with one arena and fixed trim and mmap thresholds (no
// threshold that grows with the largest block freed), and the two
// allocators Debian ships, preloaded. The argument is how many settings
// run: 1, the program as built alone.
void ServerMemoryPerItem(benchmark::State& state)
{
    CServedItems& served = Served();
    const std::string manyArenas = "glibc.malloc.arena_max=" + std::to_string(8 * std::thread::hardware_concurrency());
    struct CSetting {
        const char* suffix;
        const char* name;
        std::string value;
    };
    const CSetting settings[] = {
        {"", nullptr, {}},
        {"_many_arenas", "GLIBC_TUNABLES", manyArenas},
        {"_fixed_trim", "GLIBC_TUNABLES",
         "glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072"},
        {"_mimalloc", "LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"},
        {"_jemalloc", "LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"},
        {"_again", nullptr, {}}, // as built once more: what came of running first
    };
    const auto used = std::min(size_t(state.range(0)), std::size(settings));
    for (auto _ : state) {
        for (const CSetting& setting : std::span(settings, used)) {
            // A preloaded allocator that is not installed is left out.
            if (setting.name && std::string(setting.name) == "LD_PRELOAD" && ::access(setting.value.c_str(), R_OK) != 0)
                continue;
            // A fresh program each time: no tag of the items exists yet.
            if (!served.Restart(setting.name, setting.value.c_str())) {
                state.SkipWithError("the runtime did not start");
                return;
            }
            MeasureServerMemory(state, served, setting.suffix);
        }
    }
    served.Restart();
}
BENCHMARK(ServerMemoryPerItem)
    ->ArgName("settings")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == kClientFlag)
        return RunGroupClient(std::atoi(argv[2]), std::atoi(argv[3]), DWORD(std::atoi(argv[4])));
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kServedItemsFlag, 0) != 0) continue;
        g_servedItems = std::max(100000, std::atoi(arg.c_str() + std::strlen(kServedItemsFlag)));
        for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
    if (test::IsBenchmarkSmokeRun(argc, argv)) {
        g_sizeDivisor = 100;
        g_servedItems /= g_sizeDivisor;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_served.reset();
    return 0;
}
