// The DA server in this process: items added per second against resolving
// the same item IDs in the address space (the ratio is the counter
// "vs_resolve"), the heap taken per subscribed item, and the processor
// time of an idle group's tick. The items are the
// runtime's own counters, which exist without a database.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <time.h>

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
#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/com/ObjBase.h"

namespace {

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
    const size_t count = size_t(state.range(0));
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
}
BENCHMARK(AddItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Heap bytes per active, subscribed item (its item object, handle entry
// and requester entry on a shared tag), against an empty group's.
void MemoryPerItem(benchmark::State& state)
{
    CRuntime runtime;
    const size_t count = 100000;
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
        added.group.Release();
        runtime.server->RemoveGroup(added.handle, TRUE);
    }
}
BENCHMARK(MemoryPerItem)->Unit(benchmark::kMillisecond)->Iterations(1);

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The processor time of the whole runtime per tick of one subscribed group
// at 20 ms whose values do not change (the tags are polled all the same),
// for a group of state.range(0) items against one of 100 ("vs_100_items").
void IdleGroupTick(benchmark::State& state)
{
    CRuntime runtime;
    constexpr DWORD kRateMs = 20;
    constexpr auto kWatch = std::chrono::seconds(2);
    // The counters of deliveries, and of the advise sinks each tick asks
    // for, move at every tick: left out.
    std::erase_if(runtime.itemIds, [](const std::u16string& id) {
        return id.find(u"OnDataChange") != id.npos || id.find(u"EnumAdvise") != id.npos;
    });
    auto cpuPerTick = [&](size_t count) {
        std::vector<OPCITEMDEF> defs = runtime.Definitions(count);
        da::CAddedGroup added = da::AddGroup(runtime.server, u"Idle", kRateMs);
        CComObject<daclient::CRecordingSink>* made = nullptr;
        daclient::Advise(added.group, &made);
        CComPtr<CComObject<daclient::CRecordingSink>> sink;
        sink.Attach(made);
        CComQIPtr<IOPCItemMgt> items(added.group);
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        items->AddItems(DWORD(count), defs.data(), &results, &errors);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        sink->WaitForRecord([&](const auto& calls) {
            size_t delivered = 0;
            for (const auto& call : calls) delivered += call.size();
            return delivered >= count;
        });
        // Past the first ticks after the initial update, which look once at
        // every item that joined.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const size_t callsBefore = sink->Calls().size();
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(kWatch);
        const double seconds = ProcessCpuSeconds() - before;
        state.counters["calls_" + std::to_string(count)] = double(sink->Calls().size() - callsBefore);
        added.group.Release();
        runtime.server->RemoveGroup(added.handle, TRUE);
        return seconds / (std::chrono::duration<double>(kWatch).count() * 1000.0 / kRateMs);
    };
    const size_t count = size_t(state.range(0));
    for (auto _ : state) {
        const double small = cpuPerTick(100);
        const double large = cpuPerTick(count);
        state.counters["tick_us"] = large * 1e6;
        state.counters["vs_100_items"] = small > 0 ? large / small : 0;
    }
}
BENCHMARK(IdleGroupTick)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}   // namespace
BENCHMARK_MAIN();
