#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts finished runs; the benchmark waits for a batch.
struct Counter {
    std::mutex lock;
    std::condition_variable done;
    long runs = 0;

    void WaitFor(long expected)
    {
        std::unique_lock hold(lock);
        done.wait(hold, [&] { return runs >= expected; });
    }
};

DWORD CountRun(void* context)
{
    auto* counter = static_cast<Counter*>(context);
    // Notified under the lock: the waiter may end, and the counter with it,
    // as soon as it sees the last run.
    std::scoped_lock lock(counter->lock);
    ++counter->runs;
    counter->done.notify_one();
    return 0;
}

// The baseline: a plain pool of threads taking jobs from one queue under a
// mutex and a condition variable.
class PlainPool {
public:
    explicit PlainPool(int threads)
    {
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Serve(); });
    }
    ~PlainPool()
    {
        {
            std::scoped_lock lock(m_lock);
            m_quit = true;
        }
        m_work.notify_all();
        for (auto& thread : m_threads) thread.join();
    }
    void Post(std::function<void()> job)
    {
        {
            std::scoped_lock lock(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_work.notify_one();
    }

private:
    void Serve()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_work.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
            if (m_quit) return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<std::function<void()>> m_jobs;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

// A batch of one-shot tasks due now through five workers, beside the same
// batch through the plain pool; ratio = scheduler time / plain pool time.
void TasksThroughFiveWorkers(benchmark::State& state)
{
    SchedulerSlot slot;
    if (FAILED(CreateScheduler(slot, 5))) {
        state.SkipWithError("no scheduler");
        return;
    }
    const std::shared_ptr<Scheduler> scheduler = slot.Get();
    PlainPool plain(5);
    Counter ours, theirs;
    const long batch = state.range(0);
    long expected = 0;
    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state) {
        expected += batch;
        auto start = Clock::now();
        for (long i = 0; i < batch; ++i) scheduler->AddTask(CountRun, &ours, &g_ZeroFileTime, 0, nullptr, nullptr);
        ours.WaitFor(expected);
        oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (long i = 0; i < batch; ++i) plain.Post([&theirs] { CountRun(&theirs); });
        theirs.WaitFor(expected);
        theirsSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetItemsProcessed(expected);
    const double iterations = double(state.iterations());
    state.counters["scheduler_ms"] = oursSeconds * 1000 / iterations;
    state.counters["plain_pool_ms"] = theirsSeconds * 1000 / iterations;
    state.counters["ratio"] = oursSeconds / theirsSeconds;
    DestroyScheduler(slot);
}
BENCHMARK(TasksThroughFiveWorkers)->ArgName("tasks_per_batch")->Arg(1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
