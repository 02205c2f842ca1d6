// A device's thread: it runs the jobs in the order posted, ends once idle
// past its bound (a device nobody reads holds no thread) and comes back for
// the next job; a stopping worker drops the jobs it has not run.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/scanning/CModbusDeviceWorker.h"

using modbus::CModbusDeviceWorker;

namespace {

struct CRuns {
    std::mutex lock;
    std::vector<int> order;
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
    return 0;
}

std::size_t Ran(CRuns& runs)
{
    std::scoped_lock lock(runs.lock);
    return runs.order.size();
}

} // namespace

TEST(DeviceWorker, RunsJobsInOrderEndsWhenIdleAndComesBackForTheNextJob)
{
    CModbusDeviceWorker worker(std::chrono::milliseconds(20));
    EXPECT_FALSE(worker.Running());
    CRuns runs;
    std::vector<CJob> jobs;
    for (int i = 0; i < 6; ++i) jobs.push_back({&runs, i});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker.Post(&Record, &jobs[i], nullptr));
    ASSERT_TRUE(test::WaitUntil([&] { return Ran(runs) == 3; }));
    EXPECT_TRUE(test::WaitUntil([&] { return !worker.Running(); }));

    for (int i = 3; i < 6; ++i) ASSERT_TRUE(worker.Post(&Record, &jobs[i], nullptr));
    ASSERT_TRUE(test::WaitUntil([&] { return Ran(runs) == 6; }));
    EXPECT_EQ(runs.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(test::WaitUntil([&] { return !worker.Running(); }));

    worker.Stop();
    EXPECT_FALSE(worker.Post(&Record, &jobs[0], nullptr));
    EXPECT_EQ(Ran(runs), 6u);
}
