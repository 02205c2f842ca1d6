#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "ServerToolkit/RuntimeLIB/scheduling/CManualClock.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/scheduling/ThreadPool.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"

namespace {

constexpr ULONGLONG kStart = 130000000000000000ULL; // some day in 2012

// A sanitizer may start a thread of its own along with the first other
// thread: a first thread has come and gone before this is compared.
size_t ThreadsOfThisProcess()
{
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return size_t(std::distance(begin(tasks), end(tasks)));
}

FILETIME At(ULONGLONG ms)
{
    return UInt64ToFileTime(kStart + ms * 10000);
}

// What a callback does: note its start (with the clock's time) and end in the
// journal, optionally waiting at a gate in between.
struct Job {
    std::string name;
    test::Journal* journal = nullptr;
    ISchedulerClock* clock = nullptr;
    test::Gate* gate = nullptr; // the first run waits here
    std::atomic<int> runs{0};
    std::atomic<int>* inFlight = nullptr;
    std::atomic<int>* maxInFlight = nullptr;
    Scheduler* scheduler = nullptr; // set: the run removes its own task
    Scheduler* parker = nullptr;    // set: the first run parks its own task
    DWORD id = 0;
    int removeResult = -1;
};

DWORD RunJob(void* context)
{
    auto* job = static_cast<Job*>(context);
    const int run = ++job->runs;
    if (job->inFlight) {
        const int now = ++*job->inFlight;
        int seen = job->maxInFlight->load();
        while (now > seen && !job->maxInFlight->compare_exchange_weak(seen, now)) {}
    }
    // Parked before the start is noted: a test that sees it may resume.
    if (job->parker && run == 1) job->parker->Park(job->id);
    const LONGLONG ms = (LONGLONG(FileTimeToUInt64(job->clock->Now())) - LONGLONG(kStart)) / 10000;
    job->journal->Add(job->name + "@" + std::to_string(ms));
    if (job->gate && run == 1) job->gate->Pass();
    if (job->scheduler) job->removeResult = job->scheduler->RemoveTask(job->id, true);
    if (job->inFlight) --*job->inFlight;
    job->journal->Add("end " + job->name);
    return 0;
}

class SchedulerTest : public ::testing::Test {
protected:
    // Stopped before the jobs and the clock go away.
    void TearDown() override { m_scheduler.reset(); }

    Scheduler& Make(DWORD workers)
    {
        m_scheduler = std::make_unique<Scheduler>(workers, THREAD_PRIORITY_NORMAL, m_clock, m_registry);
        EXPECT_EQ(m_scheduler->Start(), 1);
        return *m_scheduler;
    }
    Job& NewJob(const std::string& name)
    {
        m_jobs.push_back(std::make_unique<Job>());
        Job& job = *m_jobs.back();
        job.name = name;
        job.journal = &m_journal;
        job.clock = &m_clock;
        return job;
    }
    DWORD Add(Job& job, ULONGLONG dueMs, DWORD periodMs, IUnknown* keepAlive = nullptr)
    {
        const FILETIME due = dueMs == 0 ? g_ZeroFileTime : At(dueMs);
        DWORD id = 0;
        EXPECT_EQ(m_scheduler->AddTask(RunJob, &job, &due, periodMs, &id, keepAlive), 1);
        job.id = id;
        return id;
    }
    std::vector<std::string> Starts()
    {
        std::vector<std::string> starts;
        for (auto& entry : m_journal.Entries())
            if (entry.rfind("end ", 0) != 0) starts.push_back(entry);
        return starts;
    }

    CManualClock m_clock{At(0)};
    TaskRegistry m_registry;
    test::Journal m_journal;
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::unique_ptr<Scheduler> m_scheduler;
};

} // namespace

TEST_F(SchedulerTest, OneShotTaskDueNowRunsOnceAndIsDeleted)
{
    Scheduler& scheduler = Make(2);
    test::CountedObject keepAlive;
    Job& job = NewJob("once");
    const DWORD id = Add(job, 0, 0, &keepAlive);
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(keepAlive.WaitForRefs(1)); // the task let go of it: deleted
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(scheduler.RemoveTask(id, false), kTaskNotFound);
    EXPECT_EQ(scheduler.GetCompletedCount(), 1u);
    EXPECT_EQ(scheduler.GetRunningCount(), 0u);
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
}

TEST_F(SchedulerTest, DueTasksRunInDueOrderAndEqualTimesInAdditionOrder)
{
    Make(1);
    Add(NewJob("a"), 1000, 0);
    Add(NewJob("b"), 1000, 0);
    Add(NewJob("c"), 1000, 0);
    Add(NewJob("early"), 500, 0);
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("end c"));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"early@1000", "a@1000", "b@1000", "c@1000"}));
}

TEST_F(SchedulerTest, LateFixedRateTaskCatchesUpWithoutOverlapping)
{
    Make(2); // a second worker would let an overlap happen
    std::atomic<int> inFlight{0}, maxInFlight{0};
    test::Gate firstRun;
    Job& job = NewJob("tick");
    job.gate = &firstRun;
    job.inFlight = &inFlight;
    job.maxInFlight = &maxInFlight;
    Add(job, 1000, 1000);

    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("tick@1000"));
    m_clock.Advance(2500); // the first run takes 2500 ms
    firstRun.Open();
    ASSERT_TRUE(m_journal.WaitFor(6)); // the runs due at 2000 and 3000 follow at once
    m_clock.Advance(500);
    ASSERT_TRUE(m_journal.WaitFor(8));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"tick@1000", "tick@3500", "tick@3500", "tick@4000"}));
    EXPECT_EQ(maxInFlight, 1);
}

// Two tasks always late, one worker, one charging four times the work of
// the other per run: in due order they would alternate, run for run;
// shared fairly, the light one runs four times as often. A task that
// charges nothing keeps its turns.
TEST_F(SchedulerTest, LateTasksShareTheWorkersByTheWorkTheyCharge)
{
    Make(1);
    struct Worker {
        ULONGLONG charge;
        std::atomic<int> runs{0};
    } heavy{4}, light{1}, free{0};
    // The scheduler stops before the tasks' contexts go, however the test ends.
    const std::unique_ptr<Scheduler, void (*)(Scheduler*)> stopFirst(m_scheduler.get(),
                                                                     [](Scheduler* s) { s->Stop(); });
    const auto run = [](void* context) -> DWORD {
        auto* worker = static_cast<Worker*>(context);
        ++worker->runs;
        ChargeSchedulerRun(worker->charge);
        return 0;
    };
    const FILETIME due = At(1);
    DWORD id = 0;
    for (Worker* worker : {&heavy, &light, &free})
        ASSERT_EQ(m_scheduler->AddTask(run, worker, &due, 1, &id, nullptr), 1);
    m_clock.Advance(1000000); // all far behind: due again at every run's end
    ASSERT_TRUE(test::WaitUntil([&] { return heavy.runs >= 50; }));
    const int heavyRuns = heavy.runs, lightRuns = light.runs, freeRuns = free.runs;
    EXPECT_GE(lightRuns, 3 * heavyRuns) << lightRuns << " light runs, " << heavyRuns << " heavy";
    EXPECT_GE(freeRuns * 3, heavyRuns + lightRuns) << freeRuns << " free runs"; // a third of the turns or so
}

TEST_F(SchedulerTest, FixedDelayTaskCountsFromTheEndOfItsRun)
{
    Scheduler& scheduler = Make(1);
    test::Gate firstRun;
    Job& job = NewJob("tick");
    job.gate = &firstRun;
    const FILETIME due = At(1000);
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &job, &due, 1000, kTaskModeFixedDelay, &job.id, nullptr), 1);
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("tick@1000"));
    m_clock.Advance(2500);
    firstRun.Open();
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetQueuedCount() == 1; })); // queued for 4500
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor(4));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"tick@1000", "tick@4500"}));
}

TEST_F(SchedulerTest, SteadyRateTaskKeepsItsCadenceAndDoesNotCatchUp)
{
    Scheduler& scheduler = Make(1);
    // A run that ends before the next is due leaves it where it was.
    test::Gate shortRun;
    Job& brief = NewJob("brief");
    brief.gate = &shortRun;
    FILETIME due = At(1000);
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &brief, &due, 1000, kTaskModeSteadyRate, &brief.id, nullptr), 1);
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("brief@1000"));
    m_clock.Advance(500);
    shortRun.Open();
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetQueuedCount() == 1; })); // queued for 2000
    m_clock.Advance(500);
    ASSERT_TRUE(m_journal.WaitFor("brief@2000"));
    ASSERT_TRUE(m_journal.WaitFor(4)); // both runs ended
    EXPECT_EQ(scheduler.RemoveTask(brief.id, true), kTaskRemoved);

    // A run that ends past the next due time is followed a period later.
    test::Gate longRun;
    Job& slow = NewJob("slow");
    slow.gate = &longRun;
    due = At(3000);
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &slow, &due, 1000, kTaskModeSteadyRate, &slow.id, nullptr), 1);
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("slow@3000"));
    m_clock.Advance(2500);
    longRun.Open();
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetQueuedCount() == 1; })); // queued for 6500
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("slow@6500"));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"brief@1000", "brief@2000", "slow@3000", "slow@6500"}));
}

// Aligned tasks run first when asked, then on whole periods of the clock
// (or half a period past them), at least half a period after their first run.
TEST_F(SchedulerTest, AlignedTasksKeepToTheClocksPeriods)
{
    Scheduler& scheduler = Make(1);
    Job& poll = NewJob("poll");
    Job& tick = NewJob("tick");
    const FILETIME due = At(1370);
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &poll, &due, 1000, kTaskModeAligned, &poll.id, nullptr), 1);
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &tick, &due, 1000, kTaskModeAlignedHalf, &tick.id, nullptr), 1);
    const char* const expected[] = {"poll@2000", "tick@2500", "poll@3000", "tick@3500"};
    m_clock.Advance(1370);
    ASSERT_TRUE(m_journal.WaitFor("poll@1370"));
    ASSERT_TRUE(m_journal.WaitFor("tick@1370"));
    ULONGLONG at = 1370;
    for (ULONGLONG next : {2000, 2500, 3000, 3500}) {
        m_clock.Advance(next - at);
        at = next;
        ASSERT_TRUE(m_journal.WaitFor(expected[(next - 2000) / 500]));
    }
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetQueuedCount() == 2; }));
    EXPECT_EQ(Starts(),
              (std::vector<std::string>{"poll@1370", "tick@1370", "poll@2000", "tick@2500", "poll@3000", "tick@3500"}));
}

TEST_F(SchedulerTest, TaskRemovingItselfIsNotWaitedForAndNotRunAgain)
{
    Scheduler& scheduler = Make(2);
    test::CountedObject keepAlive;
    Job& job = NewJob("self");
    job.scheduler = &scheduler;
    Add(job, 1000, 1000, &keepAlive); // due later, so that the job knows its id when it runs
    m_clock.Advance(1000);
    ASSERT_TRUE(keepAlive.WaitForRefs(1));
    EXPECT_EQ(job.removeResult, kTaskStillRunning);
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
    EXPECT_EQ(scheduler.RemoveTask(job.id, true), kTaskNotFound);
}

TEST_F(SchedulerTest, RemovingTheQueuedHeadLeavesTheNextTaskOnTime)
{
    Scheduler& scheduler = Make(1);
    test::CountedObject keepAlive;
    const DWORD first = Add(NewJob("first"), 1000, 0, &keepAlive);
    Add(NewJob("second"), 2000, 0);
    EXPECT_EQ(scheduler.RemoveTask(first, true), kTaskRemoved);
    EXPECT_EQ(keepAlive.Refs(), 1u);
    EXPECT_EQ(scheduler.RemoveTask(first, true), kTaskNotFound);
    m_clock.Advance(1000);
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("end second"));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"second@2000"}));
}

TEST_F(SchedulerTest, RemovingARunningTaskAnswersWhatHappened)
{
    Scheduler& scheduler = Make(2);
    test::Gate gate;
    Job& job = NewJob("busy");
    job.gate = &gate;
    const DWORD id = Add(job, 0, 1000);
    ASSERT_TRUE(m_journal.WaitFor("busy@0"));

    // Without waiting the run goes on: the caller must not take it as gone.
    EXPECT_EQ(scheduler.RemoveTask(id, false), kTaskStillRunning);
    // With waiting it returns only after the run (or finds the task gone).
    int waitedResult = -1;
    bool callbackEndedFirst = false;
    std::thread remover([&] {
        m_journal.Add("removing");
        waitedResult = scheduler.RemoveTask(id, true);
        callbackEndedFirst = m_journal.IndexOf("end busy") >= 0;
    });
    ASSERT_TRUE(m_journal.WaitFor("removing"));
    gate.Open();
    remover.join();
    EXPECT_NE(waitedResult, kTaskStillRunning);
    EXPECT_TRUE(callbackEndedFirst);
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
}

TEST_F(SchedulerTest, RescheduleMovesAQueuedTaskAndOnlyRepeatsARunningOne)
{
    Scheduler& scheduler = Make(1);
    const DWORD later = Add(NewJob("moved"), 5000, 0);
    const FILETIME sooner = At(1000);
    EXPECT_TRUE(scheduler.Reschedule(later, &sooner, 0));
    EXPECT_FALSE(scheduler.Reschedule(12345, &sooner, 0));
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("end moved"));

    test::Gate gate;
    Job& running = NewJob("period");
    running.gate = &gate;
    const DWORD id = Add(running, 0, 1000);
    ASSERT_TRUE(m_journal.WaitFor("period@1000"));
    EXPECT_FALSE(scheduler.Reschedule(id, &sooner, 5000)); // running: only the period changes
    gate.Open();
    ASSERT_TRUE(m_journal.WaitFor("end period"));
    m_clock.Advance(1000); // the old period would run it now
    m_clock.Advance(4000);
    ASSERT_TRUE(m_journal.WaitFor(6));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"moved@1000", "period@1000", "period@6000"}));
}

// A parked task runs again only when resumed: at its first mark after the
// park began, or, when that has passed, not at all until the caller that
// did the work itself resumes it again; a caller that would rather wait for
// a mark close at hand itself learns how long, and the task stays parked.
TEST_F(SchedulerTest, ParkedTaskWaitsForResumeAndKeepsItsMarks)
{
    Scheduler& scheduler = Make(1);
    Job& poll = NewJob("poll");
    poll.parker = &scheduler;
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &poll, &g_ZeroFileTime, 1000, kTaskModeAligned, &poll.id, nullptr), 1);
    ASSERT_TRUE(m_journal.WaitFor("end poll"));
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetRunningCount() == 0; }));
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
    m_clock.Advance(1300);                                 // past the mark at 1000: nothing runs
    EXPECT_EQ(scheduler.Resume(poll.id, false), kTaskDue); // the caller polls now, at 1300
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
    m_clock.Advance(200);
    DWORD dueInMs = 0;
    EXPECT_EQ(scheduler.Resume(poll.id, false, 500, &dueInMs), kTaskDueSoon); // the caller waits
    EXPECT_EQ(dueInMs, 500u);
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
    EXPECT_EQ(scheduler.Resume(poll.id, false, 499, &dueInMs), kTaskResumed); // due at 2000
    EXPECT_EQ(scheduler.Resume(poll.id, false), kTaskNotParked);
    EXPECT_EQ(scheduler.GetQueuedCount(), 1u);
    m_clock.Advance(500);
    ASSERT_TRUE(m_journal.WaitFor(4)); // its second run has ended
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetRunningCount() == 0; }));
    EXPECT_FALSE(scheduler.Park(poll.id)); // not running
    EXPECT_EQ(Starts(), (std::vector<std::string>{"poll@0", "poll@2000"}));

    // A clock set back while a task is parked does not hold it until the
    // clock is where it was: it runs at the first mark after now.
    Job& stepped = NewJob("stepped");
    stepped.parker = &scheduler;
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &stepped, &g_ZeroFileTime, 1000, kTaskModeAligned, &stepped.id, nullptr), 1);
    ASSERT_TRUE(m_journal.WaitFor("end stepped"));
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetRunningCount() == 0; }));
    m_clock.StepWallClock(-60000);
    m_clock.Advance(100); // the scheduler sees the step: the queued poll runs now
    ASSERT_TRUE(test::WaitUntil([&] { return poll.runs == 3; }));
    EXPECT_EQ(scheduler.Resume(stepped.id, false), kTaskResumed);
    m_clock.Advance(1000);
    EXPECT_TRUE(test::WaitUntil([&] { return stepped.runs == 2; }));
}

// A resume that comes while the parking run still runs cancels the park;
// with queueWhenDue a task past its mark is queued at once; a parked task
// is removed as a queued one is, and a stopping scheduler drops it.
TEST_F(SchedulerTest, ParkEndsByResumeRemovalOrStop)
{
    Scheduler& scheduler = Make(1);
    test::Gate gate;
    Job& quick = NewJob("quick");
    quick.parker = &scheduler;
    quick.gate = &gate;
    ASSERT_EQ(scheduler.AddTaskEx(RunJob, &quick, &g_ZeroFileTime, 1000, kTaskModeAligned, &quick.id, nullptr), 1);
    ASSERT_TRUE(m_journal.WaitFor("quick@0"));
    EXPECT_EQ(scheduler.Resume(quick.id, false), kTaskResumed); // its work ended before its run
    gate.Open();
    m_clock.Advance(1000);
    ASSERT_TRUE(m_journal.WaitFor("quick@1000"));

    test::CountedObject removedHold, stoppedHold;
    Job& removed = NewJob("removed");
    removed.parker = &scheduler;
    Job& stopped = NewJob("stopped");
    stopped.parker = &scheduler;
    Job& late = NewJob("late");
    late.parker = &scheduler;
    for (Job* job : {&removed, &stopped, &late}) {
        IUnknown* hold = job == &removed ? &removedHold : job == &stopped ? &stoppedHold : nullptr;
        ASSERT_EQ(scheduler.AddTaskEx(RunJob, job, &g_ZeroFileTime, 1000, kTaskModeAligned, &job->id, hold), 1);
        ASSERT_TRUE(m_journal.WaitFor("end " + job->name));
    }
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler.GetRunningCount() == 0; }));
    m_clock.Advance(1500);
    EXPECT_EQ(scheduler.Resume(late.id, true), kTaskResumed); // past its mark: runs now
    ASSERT_TRUE(m_journal.WaitFor("late@2500"));
    EXPECT_EQ(scheduler.RemoveTask(removed.id, true), kTaskRemoved);
    EXPECT_EQ(removedHold.Refs(), 1u);
    EXPECT_EQ(scheduler.Resume(removed.id, true), kTaskNotParked);
    scheduler.Stop();
    EXPECT_EQ(stoppedHold.Refs(), 1u);
    EXPECT_EQ(removed.runs, 1);
    EXPECT_EQ(stopped.runs, 1);
}

TEST_F(SchedulerTest, ClockSetBackMakesQueuedTasksDueInIdOrder)
{
    Make(1);
    Add(NewJob("first-added"), 600000, 0);
    Add(NewJob("second-added"), 300000, 0);
    m_clock.StepWallClock(-3600000);
    m_clock.Advance(100); // the scheduler notices at the end of its wait slice
    ASSERT_TRUE(m_journal.WaitFor("end second-added"));
    EXPECT_EQ(Starts(), (std::vector<std::string>{"first-added@-3599900", "second-added@-3599900"}));
}

// The manual clock, counting how often its wall clock is read.
class CCountingClock : public ISchedulerClock {
public:
    FILETIME Now() override
    {
        ++m_looks;
        return m_clock.Now();
    }
    DWORD Wait(HANDLE event, DWORD ms) override { return m_clock.Wait(event, ms); }

    CManualClock m_clock{At(0)};
    std::atomic<int> m_looks{0};
};

TEST(SchedulerIdle, WatchesNoClockWhileNothingIsQueued)
{
    CCountingClock clock;
    TaskRegistry registry;
    test::Journal journal;
    Job job;
    job.name = "later";
    job.journal = &journal;
    job.clock = &clock;
    Scheduler scheduler(1, THREAD_PRIORITY_NORMAL, clock, registry);
    ASSERT_EQ(scheduler.Start(), 1);
    clock.m_clock.Advance(100); // the scheduler's thread is waiting
    const int looks = clock.m_looks;
    clock.m_clock.Advance(60000);
    clock.m_clock.StepWallClock(-3600000);
    clock.m_clock.Advance(60000);
    EXPECT_EQ(clock.m_looks, looks);
    // The step came while nothing was due: a task queued after it runs when
    // due, not at once as after a step that it lived through.
    const FILETIME due = At(120100 - 3600000 + 1000);
    DWORD id = 0;
    ASSERT_EQ(scheduler.AddTask(RunJob, &job, &due, 0, &id, nullptr), 1);
    clock.m_clock.Advance(900);
    EXPECT_EQ(job.runs, 0);
    clock.m_clock.Advance(100);
    ASSERT_TRUE(journal.WaitFor("end later"));
    EXPECT_EQ(journal.Entries().front(), "later@" + std::to_string(120100 - 3600000 + 1000));
    scheduler.Stop();
}

std::set<std::string> ThreadIds()
{
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// How often the threads slept on their own accord: every wake-up of a
// waiting thread counts one.
long SleepsOf(const std::set<std::string>& threads)
{
    long sleeps = 0;
    for (const std::string& id : threads) {
        std::ifstream status("/proc/self/task/" + id + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) sleeps += std::stol(line.substr(24));
    }
    return sleeps;
}

// On the system clock a scheduler's thread sleeps until its next task is due:
// the kernel, not a look every 100 ms, tells it of a step of the wall clock.
TEST(SchedulerIdle, SleepsUntilTheNextTaskIsDue)
{
    ThreadsOfThisProcess();
    const std::set<std::string> before = ThreadIds();
    TaskRegistry registry;
    Scheduler scheduler(1, THREAD_PRIORITY_NORMAL, CSystemClock::Instance(), registry);
    ASSERT_EQ(scheduler.Start(), 1);
    FILETIME due = CSystemClock::Instance().Now();
    due = UInt64ToFileTime(FileTimeToUInt64(due) + 10000ULL * 10000);
    auto never = [](void*) -> DWORD { return 0; };
    ASSERT_EQ(scheduler.AddTask(never, nullptr, &due, 0, nullptr, nullptr), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::set<std::string> started;
    std::ranges::set_difference(ThreadIds(), before, std::inserter(started, started.end()));
    ASSERT_FALSE(started.empty());
    const long sleeps = SleepsOf(started);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(SleepsOf(started) - sleeps, 2); // looking every 100 ms: 20
    EXPECT_EQ(scheduler.GetQueuedCount(), 1u);
    scheduler.Stop();
}

TEST_F(SchedulerTest, IdsWrapToOneAndSkipIdsInUse)
{
    Make(1);
    EXPECT_EQ(Add(NewJob("one"), 9000000, 0), 1u);
    m_registry.SetLastId(0xFFFFFFFE);
    EXPECT_EQ(Add(NewJob("last"), 9000000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Add(NewJob("wrapped"), 9000000, 0), 2u);
}

TEST_F(SchedulerTest, DueTaskWaitsForAFreeWorker)
{
    Make(5);
    std::vector<std::unique_ptr<test::Gate>> gates;
    for (int i = 1; i <= 6; ++i) {
        Job& job = NewJob("t" + std::to_string(i));
        gates.push_back(std::make_unique<test::Gate>());
        job.gate = gates.back().get();
        Add(job, 0, 0);
    }
    ASSERT_TRUE(m_journal.WaitFor(5));
    gates[0]->Open();
    ASSERT_TRUE(m_journal.WaitFor("t6@0"));
    EXPECT_LT(m_journal.IndexOf("end t1"), m_journal.IndexOf("t6@0"));
    for (auto& gate : gates) gate->Open();
    ASSERT_TRUE(m_journal.WaitFor(12));
}

// Workers start when tasks need them and end once idle past the pool's
// bound; the next tasks start them again.
TEST_F(SchedulerTest, WorkersStartWhenTasksNeedThemAndEndWhenIdle)
{
    const size_t before = ThreadsOfThisProcess();
    Make(8);
    EXPECT_EQ(ThreadsOfThisProcess(), before + 1); // the scheduler's thread alone
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        test::Gate gate;
        for (int i = 1; i <= 8; ++i) {
            Job& job = NewJob("t" + std::to_string(i));
            job.gate = &gate;
            Add(job, 0, 0);
        }
        ASSERT_TRUE(m_journal.WaitFor(16 * round - 8)); // all eight run at once
        EXPECT_EQ(ThreadsOfThisProcess(), before + 9);
        gate.Open();
        ASSERT_TRUE(m_journal.WaitFor(16 * round));
        // The second round's workers are ended by the scheduler's stop.
        if (round == 1) {
            EXPECT_TRUE(test::WaitUntil([&] { return ThreadsOfThisProcess() == before + 1; },
                                        ThreadPool::kIdleBound + test::kPatience));
        }
    }
}

TEST_F(SchedulerTest, DueTaskWaitingForAWorkerCanBeRemoved)
{
    Scheduler& scheduler = Make(1);
    test::Gate gate;
    Job& busy = NewJob("busy");
    busy.gate = &gate;
    Add(busy, 0, 0);
    ASSERT_TRUE(m_journal.WaitFor("busy@0"));
    test::CountedObject keepAlive;
    Job& waiting = NewJob("waiting");
    const DWORD id = Add(waiting, 0, 0, &keepAlive);
    // Handed to the pool: due, but the only worker is busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (scheduler.GetRunningCount() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(scheduler.GetRunningCount(), 2u);

    EXPECT_EQ(scheduler.RemoveTask(id, true), kTaskRemoved);
    EXPECT_EQ(keepAlive.Refs(), 1u); // deleted at once
    EXPECT_EQ(scheduler.GetRunningCount(), 1u);
    gate.Open();
    ASSERT_TRUE(m_journal.WaitFor("end busy"));
    m_scheduler.reset(); // the worker has left: anything still handed to it would have run
    EXPECT_EQ(waiting.runs, 0);
}

TEST_F(SchedulerTest, StopWaitsForRunningCallbacksAndDeletesEveryTask)
{
    const LONG liveBefore = SchedulerTask::GetLiveCount();
    Scheduler& scheduler = Make(1);
    test::CountedObject keepAlive;
    test::Gate gate;
    Job& busy = NewJob("busy");
    busy.gate = &gate;
    Add(busy, 0, 0, &keepAlive);
    Job& waiting = NewJob("waiting"); // due, but the only worker is busy
    Add(waiting, 0, 0, &keepAlive);
    Add(NewJob("later"), 60000, 1000, &keepAlive);
    ASSERT_TRUE(m_journal.WaitFor("busy@0"));

    // Stop ends the scheduler thread while it waits for the busy worker (or,
    // when the gate opened first, after "waiting" was handed over) and returns
    // only when no callback runs any more.
    std::vector<std::string> atStop;
    std::thread stopper([&] {
        m_journal.Add("stopping");
        scheduler.Stop();
        atStop = m_journal.Entries();
    });
    ASSERT_TRUE(m_journal.WaitFor("stopping"));
    gate.Open();
    stopper.join();
    EXPECT_NE(std::find(atStop.begin(), atStop.end(), "end busy"), atStop.end());
    if (waiting.runs > 0) { EXPECT_NE(std::find(atStop.begin(), atStop.end(), "end waiting"), atStop.end()); }
    EXPECT_EQ(keepAlive.Refs(), 1u);
    EXPECT_EQ(SchedulerTask::GetLiveCount(), liveBefore);
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
    EXPECT_EQ(scheduler.GetRunningCount(), 0u);
}

TEST_F(SchedulerTest, StopDropsTasksThatNeverStartedBeforeWaitingForRunningOnes)
{
    Scheduler& scheduler = Make(1);
    test::Gate gate;
    Job& busy = NewJob("busy");
    busy.gate = &gate;
    Add(busy, 0, 0);
    ASSERT_TRUE(m_journal.WaitFor("busy@0"));
    test::CountedObject due, later;
    Job& waiting = NewJob("waiting");
    Add(waiting, 0, 0, &due);               // due, but the only worker is busy
    Add(NewJob("later"), 60000, 0, &later); // queued

    // A running callback may wait for a task that no worker will take now:
    // Stop lets go of such tasks while the callback still runs.
    std::thread stopper([&] { scheduler.Stop(); });
    EXPECT_TRUE(due.WaitForRefs(1));
    EXPECT_TRUE(later.WaitForRefs(1));
    gate.Open();
    stopper.join();
    EXPECT_EQ(waiting.runs, 0);
    EXPECT_EQ(scheduler.GetRunningCount(), 0u);
    EXPECT_EQ(scheduler.GetQueuedCount(), 0u);
}

TEST(SchedulerCreate, StartsWithTheSystemClockAndFailsWithoutWorkers)
{
    test::Journal journal;
    SchedulerSlot slot;
    ASSERT_EQ(CreateScheduler(slot, 2), S_OK);
    ASSERT_TRUE(slot.Get());
    auto note = [](void* context) -> DWORD {
        static_cast<test::Journal*>(context)->Add("ran");
        return 0;
    };
    ASSERT_EQ(slot.Get()->AddTask(note, &journal, &g_ZeroFileTime, 0, nullptr, nullptr), 1);
    EXPECT_TRUE(journal.WaitFor("ran"));
    EXPECT_EQ(DestroyScheduler(slot), S_OK);
    EXPECT_FALSE(slot.Get());
    EXPECT_EQ(DestroyScheduler(slot), S_OK);

    EXPECT_EQ(CreateScheduler(slot, 0), kSchedulerStartFailed);
    EXPECT_FALSE(slot.Get());
}

// Workers in their last runs, and any other thread, may take the scheduler
// from its slot while it is destroyed: it is found until it has stopped,
// refuses new tasks meanwhile, and lives on for whoever still holds it.
TEST(SchedulerCreate, SlotStaysSafeWhileItsSchedulerStops)
{
    static SchedulerSlot slot;
    ASSERT_EQ(CreateScheduler(slot, 1), S_OK);
    struct CLastRun {
        test::Gate started;
        bool refused = false;
    } lastRun;
    auto probe = [](void* context) -> DWORD {
        auto& run = *static_cast<CLastRun*>(context);
        run.started.Open();
        auto noop = [](void*) -> DWORD { return 0; };
        run.refused = test::WaitUntil([&] {
            const std::shared_ptr<Scheduler> scheduler = slot.Get(); // still found during the stop
            DWORD id = 0;
            if (scheduler->AddTask(noop, nullptr, nullptr, 60000, &id, nullptr) == 0) return true;
            scheduler->RemoveTask(id, false);
            return false;
        });
        return 0;
    };
    ASSERT_EQ(slot.Get()->AddTask(probe, &lastRun, nullptr, 0, nullptr, nullptr), 1);
    lastRun.started.Pass();

    std::shared_ptr<Scheduler> held = slot.Get();
    EXPECT_EQ(DestroyScheduler(slot), S_OK);
    EXPECT_TRUE(lastRun.refused);
    EXPECT_FALSE(slot.Get());
    EXPECT_EQ(held->AddTask(probe, &lastRun, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(held->GetQueuedCount(), 0u);
}
