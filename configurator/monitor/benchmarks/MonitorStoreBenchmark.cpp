// bench_monitor_store: bursts of value changes of 100 items (100 changes
// each) put from a callback thread and collected by this thread after every
// burst, through the update store (the newest value per item) against a
// locked queue that keeps every change. Counter "ratio": the store's time
// over the queue's (see its median); "entries": the most entries the
// collector found waiting.
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "configurator/monitor/CDataUpdateStore.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr DWORD kItems = 100;
constexpr int kChangesPerItem = 100;
constexpr int kBursts = 20;

// Every change queued, as a sink without the per-item index would.
class CQueueBaseline {
public:
    void Put(DWORD handle, const VARIANT& value, WORD quality, const FILETIME& time)
    {
        configmonitor::CDataUpdate update{handle, CComVariant(value), quality, time};
        std::scoped_lock lock(m_lock);
        m_queue.push_back(std::move(update));
    }
    bool GetOldestUpdate(configmonitor::CDataUpdate& update)
    {
        std::scoped_lock lock(m_lock);
        if (m_queue.empty()) return false;
        update = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

private:
    std::mutex m_lock;
    std::deque<configmonitor::CDataUpdate> m_queue;
};

// Seconds for all bursts; entries gets the largest collection.
template <class Queue> double Run(Queue& queue, size_t& entries)
{
    const auto start = Clock::now();
    for (int burst = 0; burst < kBursts; ++burst) {
        std::thread sink([&] {
            for (int change = 0; change < kChangesPerItem; ++change)
                for (DWORD item = 1; item <= kItems; ++item)
                    queue.Put(item, CComVariant(double(change)), 192, FILETIME{DWORD(change), 0});
        });
        sink.join();
        configmonitor::CDataUpdate update;
        size_t collected = 0;
        while (queue.GetOldestUpdate(update)) ++collected;
        entries = std::max(entries, collected);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StoreOverQueue(benchmark::State& state)
{
    double storeSeconds = 0;
    double queueSeconds = 0;
    size_t storeEntries = 0;
    size_t queueEntries = 0;
    for (auto _ : state) {
        configmonitor::CDataUpdateStore store;
        CQueueBaseline queue;
        storeSeconds += Run(store, storeEntries);
        queueSeconds += Run(queue, queueEntries);
    }
    state.counters["ratio"] = storeSeconds / queueSeconds;
    state.counters["entries"] = double(storeEntries);
    state.counters["queue_entries"] = double(queueEntries);
}
BENCHMARK(BM_StoreOverQueue)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
