#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/helpers/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"

namespace {

// Counts finished runs; the benchmark waits for a batch.
struct Counter {
    std::mutex lock;
    std::condition_variable done;
    long runs = 0;
};

DWORD CountRun(void* context)
{
    auto* counter = static_cast<Counter*>(context);
    {
        std::scoped_lock lock(counter->lock);
        ++counter->runs;
    }
    counter->done.notify_one();
    return 0;
}

// One-shot tasks due now through a pool of five workers: tasks per second.
void TasksThroughFiveWorkers(benchmark::State& state)
{
    SchedulerSlot slot;
    if (FAILED(CreateScheduler(slot, 5))) {
        state.SkipWithError("no scheduler");
        return;
    }
    const std::shared_ptr<Scheduler> scheduler = slot.Get();
    Counter counter;
    const long batch = state.range(0);
    long expected = 0;
    for (auto _ : state) {
        for (long i = 0; i < batch; ++i)
            scheduler->AddTask(CountRun, &counter, &g_ZeroFileTime, 0, nullptr, nullptr);
        expected += batch;
        std::unique_lock lock(counter.lock);
        counter.done.wait(lock, [&] { return counter.runs >= expected; });
    }
    state.SetItemsProcessed(expected);
    DestroyScheduler(slot);
}
BENCHMARK(TasksThroughFiveWorkers)->Arg(1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
