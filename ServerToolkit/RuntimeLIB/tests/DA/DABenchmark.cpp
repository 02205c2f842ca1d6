// The DA server: items added per second against resolving the same item IDs
// in the address space (the ratio is the counter "vs_resolve") and the heap
// taken per subscribed item, in this process, on items of the runtime's own
// counters, which exist without a database (about a hundred distinct tags,
// each shared by many items); and the processor time of the runtime
// program's tick of an idle group of distinct manual items, each a tag of
// its own. Each says in its output how many items and distinct tags it
// measured. A smoke run takes a hundredth of each size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/core/CounterNames.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DeviceClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/testsupport/BenchmarkSmoke.h"

namespace {

// Each size is divided by this: 100 in a smoke run.
size_t g_sizeDivisor = 1;

// A running runtime with counters, one client server and the item IDs of
// the DA call counters.
class CRuntime {
public:
    CRuntime()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        rt::WriteSetting(u"CreateCounters", 1);
        COPCServer::CreateInstance(&server);
        for (LONG id = 44; id <= 156; ++id)
            itemIds.push_back(std::u16string(u"__Counters.OPC_DA_calls.") + g_CounterNames[id]);
    }
    ~CRuntime()
    {
        server.Release();
        CoUninitialize();
    }
    CComPtr<IOPCTKAddressSpace> AddressSpace()
    {
        CComPtr<IOPCComponentInternal> component;
        CComPtr<IOPCTKConfiguration> configuration;
        CComPtr<IOPCTKAddressSpace> space;
        if (SUCCEEDED(application.GetComponent(0, &component))) component->GetConfiguration(&configuration);
        if (configuration) configuration->GetAddressSpace(&space);
        return space;
    }
    std::vector<OPCITEMDEF> Definitions(size_t count)
    {
        std::vector<OPCITEMDEF> defs(count);
        for (size_t i = 0; i < count; ++i) {
            defs[i].szItemID = const_cast<LPWSTR>(itemIds[i % itemIds.size()].c_str());
            defs[i].bActive = TRUE;
            defs[i].hClient = OPCHANDLE(i);
        }
        return defs;
    }

    test::CTestStateDir stateDir;
    RuntimeApplication application;
    CComPtr<IOPCServer> server;
    std::vector<std::u16string> itemIds;
};

double SecondsOf(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void AddItems(benchmark::State& state)
{
    CRuntime runtime;
    const size_t count = size_t(state.range(0)) / g_sizeDivisor;
    std::vector<OPCITEMDEF> defs = runtime.Definitions(count);
    CComPtr<IOPCTKAddressSpace> space = runtime.AddressSpace();
    double addSeconds = 0, resolveSeconds = 0;
    for (auto _ : state) {
        da::CAddedGroup added = da::AddGroup(runtime.server, u"Bench", 1000);
        CComQIPtr<IOPCItemMgt> items(added.group);
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        auto start = std::chrono::steady_clock::now();
        if (items->AddItems(DWORD(count), defs.data(), &results, &errors) != S_OK) {
            state.SkipWithError("an item was refused");
            return;
        }
        addSeconds += SecondsOf(start);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        added.group.Release();
        runtime.server->RemoveGroup(added.handle, TRUE);

        // The baseline: the same item IDs resolved in the address space.
        start = std::chrono::steady_clock::now();
        for (const OPCITEMDEF& def : defs) {
            LPWSTR leafItemId = nullptr;
            DWORD propertyId = 0;
            space->NormalizeItemID(def.szItemID, &leafItemId, &propertyId);
            CoTaskMemFree(leafItemId);
        }
        resolveSeconds += SecondsOf(start);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
    state.counters["vs_resolve"] = resolveSeconds > 0 ? addSeconds / resolveSeconds : 0;
    state.counters["items"] = double(count);
    state.counters["distinct_tags"] = double(std::min(count, runtime.itemIds.size()));
    state.SetLabel("in this process; items on the runtime's counters");
}
BENCHMARK(AddItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Heap bytes per active, subscribed item (its item object, handle entry
// and requester entry on a shared tag), against an empty group's.
void MemoryPerItem(benchmark::State& state)
{
    CRuntime runtime;
    const size_t count = 100000 / g_sizeDivisor;
    std::vector<OPCITEMDEF> defs = runtime.Definitions(count);
    for (auto _ : state) {
        da::CAddedGroup added = da::AddGroup(runtime.server, u"Bench", 1000);
        CComQIPtr<IOPCItemMgt> items(added.group);
        const size_t before = mallinfo2().uordblks;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        items->AddItems(DWORD(count), defs.data(), &results, &errors);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_item"] = double(after - before) / double(count);
        state.counters["items"] = double(count);
        state.counters["distinct_tags"] = double(runtime.itemIds.size());
        state.SetLabel("in this process; items on the runtime's counters");
        added.group.Release();
        runtime.server->RemoveGroup(added.handle, TRUE);
    }
}
BENCHMARK(MemoryPerItem)->Unit(benchmark::kMillisecond)->Iterations(1);

// The runtime program serving count distinct manual items ("Still.Item1"
// ...): each a tag of its own whose value stands still and is read at every
// poll with the time of the read; the device is simulated, so nothing goes
// out. This process is its client.
class CManualItemsProgram {
public:
    explicit CManualItemsProgram(int count)
    {
        RunProgram({RUNTIME_PROGRAM, "-RegServer"});
        const std::u16string n = win::Utf8ToUtf16(std::to_string(count));
        const std::u16string script =
            u"INSERT INTO Devices (ID, ParentID, Name, Simulate, IPAddress) VALUES (1, 1, 'Still', -1, '127.0.0.1');"
            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Manual, ManualValue, ModbusType, UseConversion) "
            u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            n + u") SELECT i, 1, 'Item' || i, -1, '7', 8, 0 FROM n;";
        const std::string path = m_stateDir.Path() + "/still.mdb";
        if (daclient::MakeDatabase(path, script, {u"Devices", u"DataItemsRoot"}) != S_OK ||
            !daclient::MakeActive(win::Utf8ToUtf16(path)))
            return;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_initialized = true;
        server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER);
        for (int i = 1; i <= count; ++i) ids.push_back(u"Still.Item" + win::Utf8ToUtf16(std::to_string(i)));
    }
    ~CManualItemsProgram()
    {
        server.Release();
        if (m_initialized) CoUninitialize();
    }
    // The program's processor time so far, every thread, in seconds; 0
    // when it cannot be read.
    double ProgramCpuSeconds()
    {
        clockid_t clock{};
        timespec now{};
        const pid_t program = FindProgramProcess(RUNTIME_PROGRAM, m_stateDir.Path());
        if (program == 0 || clock_getcpuclockid(program, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

    CComPtr<IOPCServer> server;
    std::vector<std::u16string> ids;

private:
    CServiceTestDir m_stateDir;
    bool m_initialized = false;
};

// The runtime program's processor time per tick of one subscribed group at
// 20 ms of state.range(0) distinct manual items, whose values do not change
// (their tags are polled all the same), against a group of 100 of them
// ("vs_100_items").
void IdleGroupTick(benchmark::State& state)
{
    constexpr DWORD kRateMs = 20;
    constexpr auto kWatch = std::chrono::seconds(2);
    const size_t count = size_t(state.range(0)) / g_sizeDivisor;
    CManualItemsProgram program{int(count)};
    if (!program.server) {
        state.SkipWithError("the runtime program did not start");
        return;
    }
    auto cpuPerTick = [&](size_t items) {
        da::CAddedGroup added = da::AddGroup(program.server, u"Idle", kRateMs);
        CComObject<daclient::CRecordingSink>* made = nullptr;
        daclient::Advise(added.group, &made);
        CComPtr<CComObject<daclient::CRecordingSink>> sink;
        sink.Attach(made);
        if (!daclient::AddItems(added.group,
                                std::vector<std::u16string>(program.ids.begin(), program.ids.begin() + items)))
            state.SkipWithError("an item was refused");
        sink->WaitForRecord([&](const auto& calls) {
            size_t delivered = 0;
            for (const auto& call : calls) delivered += call.size();
            return delivered >= items;
        });
        // Past the first ticks after the initial update, which look once at
        // every item that joined.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const size_t callsBefore = sink->Calls().size();
        const double before = program.ProgramCpuSeconds();
        std::this_thread::sleep_for(kWatch);
        const double seconds = program.ProgramCpuSeconds() - before;
        state.counters["callbacks_" + std::to_string(items)] = double(sink->Calls().size() - callsBefore);
        added.group.Release();
        program.server->RemoveGroup(added.handle, TRUE);
        return seconds / (std::chrono::duration<double>(kWatch).count() * 1000.0 / kRateMs);
    };
    for (auto _ : state) {
        const double small = cpuPerTick(100);
        const double large = cpuPerTick(count);
        state.counters["tick_us"] = large * 1e6;
        state.counters["tick_cpu_share"] = large / (kRateMs / 1000.0);
        state.counters["vs_100_items"] = small > 0 ? large / small : 0;
    }
    state.counters["items"] = double(count);
    state.counters["distinct_tags"] = double(count);
    state.SetLabel("the runtime program; distinct manual items, one device (simulated)");
}
BENCHMARK(IdleGroupTick)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (test::IsBenchmarkSmokeRun(argc, argv)) g_sizeDivisor = 100;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
