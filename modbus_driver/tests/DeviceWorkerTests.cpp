// A device's thread: it runs the jobs in the order posted, ends once idle
// past its bound (a device nobody reads holds no thread) and comes back for
// the next job; a job may queue another on its own thread for later, which
// runs after the jobs that come meanwhile; a stopping worker drops the jobs
// it has not run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/scanning/CModbusDeviceWorker.h"
#include "platform/testsupport/ProcessStatus.h"

using modbus::CModbusDeviceWorker;

namespace {

struct CRuns {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::chrono::steady_clock::time_point> at;
    pid_t thread = 0; // the last run's
};
struct CJob {
    CRuns* runs;
    int id;
};

DWORD Record(void* context)
{
    auto* job = static_cast<CJob*>(context);
    std::scoped_lock lock(job->runs->lock);
    job->runs->order.push_back(job->id);
    job->runs->at.push_back(std::chrono::steady_clock::now());
    job->runs->thread = ::gettid();
    return 0;
}

// The threads of this process: a worker's thread counts while it runs.
long Threads()
{
    return test::ProcessStatus(::getpid(), "Threads");
}

// Whether the thread that ran the last job has ended.
bool LastThreadEnded(CRuns& runs)
{
    std::scoped_lock lock(runs.lock);
    return runs.thread != 0 && !std::filesystem::exists("/proc/self/task/" + std::to_string(runs.thread));
}

std::size_t Ran(CRuns& runs)
{
    std::scoped_lock lock(runs.lock);
    return runs.order.size();
}

// Runs now, queues later on its own thread after delay, then posts next.
struct CLater {
    CJob* now;
    CJob* later;
    std::chrono::milliseconds delay;
    test::CountedObject* hold;
    CModbusDeviceWorker* worker = nullptr;
    CJob* next = nullptr;
    std::atomic<bool> queued{false};
};

DWORD QueueLater(void* context)
{
    auto* job = static_cast<CLater*>(context);
    Record(job->now);
    job->queued = CModbusDeviceWorker::PostHereAfter(job->delay, &Record, job->later, job->hold);
    if (job->next != nullptr) job->worker->Post(&Record, job->next, nullptr);
    return 0;
}

} // namespace

TEST(DeviceWorker, RunsJobsInOrderEndsWhenIdleAndComesBackForTheNextJob)
{
    const long before = Threads();
    CModbusDeviceWorker worker(std::chrono::milliseconds(20));
    EXPECT_EQ(Threads(), before); // no thread before the first job
    CRuns runs;
    std::vector<CJob> jobs;
    for (int i = 0; i < 6; ++i) jobs.push_back({&runs, i});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker.Post(&Record, &jobs[i], nullptr));
    ASSERT_TRUE(test::WaitUntil([&] { return Ran(runs) == 3; }));
    EXPECT_TRUE(test::WaitUntil([&] { return LastThreadEnded(runs); }));

    for (int i = 3; i < 6; ++i) ASSERT_TRUE(worker.Post(&Record, &jobs[i], nullptr));
    ASSERT_TRUE(test::WaitUntil([&] { return Ran(runs) == 6; }));
    EXPECT_EQ(runs.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(test::WaitUntil([&] { return LastThreadEnded(runs); }));

    worker.Stop();
    EXPECT_FALSE(worker.Post(&Record, &jobs[0], nullptr));
    EXPECT_EQ(Ran(runs), 6u);
}

TEST(DeviceWorker, AJobQueuedForLaterRunsOnItsThreadAfterTheJobsThatComeMeanwhile)
{
    CRuns runs;
    std::vector<CJob> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back({&runs, i});
    test::CountedObject hold;
    // Off a worker's thread nothing is queued, and the hold goes at once.
    EXPECT_FALSE(CModbusDeviceWorker::PostHereAfter(std::chrono::milliseconds(0), &Record, &jobs[0], &hold));
    EXPECT_EQ(hold.Refs(), 1u);

    CModbusDeviceWorker worker(std::chrono::milliseconds(10));
    CLater first{&jobs[0], &jobs[1], std::chrono::milliseconds(50), &hold, &worker, &jobs[2]};
    ASSERT_TRUE(worker.Post(&QueueLater, &first, nullptr));
    ASSERT_TRUE(test::WaitUntil([&] { return Ran(runs) == 3; }));
    EXPECT_TRUE(first.queued);
    EXPECT_EQ(runs.order, (std::vector<int>{0, 2, 1}));
    EXPECT_GE(runs.at[2] - runs.at[0], std::chrono::milliseconds(50));
    EXPECT_TRUE(hold.WaitForRefs(1));
    // The thread waited past its idle bound for the later job, and ends once
    // idle after it.
    EXPECT_TRUE(test::WaitUntil([&] { return LastThreadEnded(runs); }));

    // A worker that stops drops what it queued for later.
    CLater dropped{&jobs[3], &jobs[4], std::chrono::minutes(10), &hold};
    ASSERT_TRUE(worker.Post(&QueueLater, &dropped, nullptr));
    ASSERT_TRUE(test::WaitUntil([&] { return dropped.queued.load(); }));
    EXPECT_EQ(hold.Refs(), 2u);
    worker.Stop();
    EXPECT_EQ(hold.Refs(), 1u);
    EXPECT_EQ(runs.order, (std::vector<int>{0, 2, 1, 3}));
}
