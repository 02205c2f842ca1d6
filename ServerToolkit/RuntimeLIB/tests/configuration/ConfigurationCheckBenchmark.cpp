// The periodic change check of the configuration on a database made from the
// template, beside the least a check can cost, built in the same program:
// opening the database and reading its "$" sequences. CPU and wall time per
// check; ratio = ours / baseline (CPU).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "ServerToolkit/RuntimeLIB/core/ConfigurationSource.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ConfigurationTestSupport.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/db/CSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lets the benchmark use the test fixture without the test runner. TestBody has to be defined
// because the test base class leaves it abstract, and the using declarations make the inherited
// members callable from outside.
class CCheckFixture : public cfgtest::ConfigurationTest {
public:
    void TestBody() override {}
    using ConfigurationTest::LoadFile;
    using ConfigurationTest::m_configuration;
    using ConfigurationTest::NewDatabase;
    using ConfigurationTest::SetUp;
    using ConfigurationTest::TearDown;
};

// The baseline: the data source opened and the "$" rows of IDSequences read.
bool ReadSequences(const std::u16string& database)
{
    // Source, session, command and rows are declared in the order in which they depend on each
    // other, so they are destroyed in reverse and the rows go before the session they came from.
    std::unique_ptr<db::CDataSource> source;
    if (FAILED(OpenJetDataSource(database.c_str(), source))) return false;
    std::unique_ptr<db::CSession> session;
    if (FAILED(source->CreateSession(session))) return false;
    db::CCommand command(*session);
    command.SetCommandText(u"SELECT * FROM [IDSequences] WHERE [IDSequences].[SeqName] LIKE '$%'");
    std::unique_ptr<db::CRowset> rows;
    if (FAILED(command.Execute(rows)) || !rows) return false;
    LONGLONG sum = 0;
    db::CDbValue value;
    while (rows->MoveNext() == S_OK)
        if (SUCCEEDED(rows->GetValue(2, value))) sum += value.GetInteger();
    // Keeps the compiler from dropping the sum as unused.
    benchmark::DoNotOptimize(sum);
    return true;
}

// The database is loaded once, before timing starts. Each round then times one check and one
// baseline read in turn, so slow changes in the machine's load affect both sums alike.
void ConfigurationCheck(benchmark::State& state)
{
    CCheckFixture fixture;
    fixture.SetUp();
    const auto database = fixture.NewDatabase("config.mdb");
    if (fixture.LoadFile(database) != S_OK) return state.SkipWithError("the database did not load");
    double oursCpu = 0, oursWall = 0, baselineCpu = 0, baselineWall = 0;
    for (auto _ : state) {
        // The two parts are timed by hand because the framework's own time covers the whole round.
        // std::clock counts the processor time of the process, steady_clock the elapsed time.
        std::clock_t cpu = std::clock();
        auto wall = Clock::now();
        WORD result = 0xFFFF;
        // Any other answer ends the run, because the figures are meant for a check that finds
        // nothing to do.
        if (fixture.m_configuration->IsConfigurationChanged(&result) != S_OK || result != kConfigurationUnchanged)
            return state.SkipWithError("the check failed or saw a change");
        oursCpu += double(std::clock() - cpu) / CLOCKS_PER_SEC;
        oursWall += std::chrono::duration<double>(Clock::now() - wall).count();
        cpu = std::clock();
        wall = Clock::now();
        if (!ReadSequences(database)) return state.SkipWithError("the baseline read failed");
        baselineCpu += double(std::clock() - cpu) / CLOCKS_PER_SEC;
        baselineWall += std::chrono::duration<double>(Clock::now() - wall).count();
    }
    const double checks = double(state.iterations());
    // Sums are in seconds: 0.5 s over 1000 checks gives 500 microseconds per check. The ratio
    // needs no such division, as both sums cover the same number of rounds.
    state.counters["ours_cpu_us"] = oursCpu * 1e6 / checks;
    state.counters["ours_wall_us"] = oursWall * 1e6 / checks;
    state.counters["baseline_cpu_us"] = baselineCpu * 1e6 / checks;
    state.counters["baseline_wall_us"] = baselineWall * 1e6 / checks;
    state.counters["ratio"] = oursCpu / baselineCpu;
    fixture.TearDown();
}
// The time column printed by the framework includes the baseline as well; the counters hold the
// separate figures.
BENCHMARK(ConfigurationCheck)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
