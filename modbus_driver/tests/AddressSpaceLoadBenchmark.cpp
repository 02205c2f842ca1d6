// Loading the address space of a database of 100 devices with 1,000 data
// items each: the full load into an empty address space against reading the
// same rows through the database layer alone (counter "ratio"), and an
// incremental load of 1,000 changed rows. A smoke run loads 10 devices of
// 100 items and changes 100 rows.
#include <benchmark/benchmark.h>

#include <chrono>

#include "modbus_driver/tables/CTableLoader.h"
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/testsupport/BenchmarkSmoke.h"

namespace {

int g_devices = 100;
int g_items = 100000;
int g_changed = 1000;

class CLoadFixture : public drvtest::DriverTest {
public:
    void TestBody() override {}
    void Build()
    {
        SetUp();
        m_db.Exec(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  drvtest::Text(g_devices) +
                  u") INSERT INTO Devices (ID, ParentID, Name, Sequence) SELECT i, 1, "
                  u"'Device' || i, i FROM n");
        m_db.Exec(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  drvtest::Text(g_items) +
                  u") INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, "
                  u"StartingAddress, Description, EUUnits) SELECT i, (i - 1) / " +
                  drvtest::Text(g_items / g_devices) +
                  u" + 1, 'Item' || i, i, i % 60000 + 1, 'Item number ' || i, 'bar' FROM n");
        m_db.Exec(u"UPDATE IDSequences SET ID = " + drvtest::Text(g_devices + 1) + u" WHERE SeqName = '$Devices'");
        m_db.Exec(u"UPDATE IDSequences SET ID = " + drvtest::Text(g_items + 1) + u" WHERE SeqName = '$DataItemsRoot'");
    }
    // Reads every data item row into the accessor, as the load does.
    void ReadRows()
    {
        db::CDataSource source;
        auto session = dbtest::OpenSession(source, m_db.Path(), db::DbAccess::Read);
        CDataItemsAccessor accessor;
        CTableLoader loader(accessor);
        loader.Open(*session, u"DataItemsRoot", 0, CTableLoader::kAllSequences);
        int64_t sum = 0; // of 100,000 IDs: beyond a LONG
        loader.LoadRows([&] {
            sum += accessor.GetRow().ID;
            return S_OK;
        });
        benchmark::DoNotOptimize(sum);
    }
    // Stamps count rows with new sequences and a new description.
    void ChangeRows(int count, int round)
    {
        const LONG next = m_db.Sequence(u"$DataItemsRoot");
        m_db.Exec(u"UPDATE DataItemsRoot SET Description = 'Round " + drvtest::Text(round) + u"', Sequence = " +
                  drvtest::Text(next) + u" + ID WHERE ID % " + drvtest::Text(g_items / count) + u" = 0");
        m_db.Exec(u"UPDATE IDSequences SET ID = " + drvtest::Text(next + g_items + 1) +
                  u" WHERE SeqName = '$DataItemsRoot'");
    }
    // A fresh, empty address space (the old tree goes away here).
    void Reattach() { m_configuration->Attach(m_component); }
    using DriverTest::Load;
    using DriverTest::TearDown;
};

void FullLoad(benchmark::State& state)
{
    CLoadFixture fixture;
    fixture.Build();
    double loadSeconds = 0, readSeconds = 0;
    for (auto _ : state) {
        fixture.Reattach();
        auto start = std::chrono::steady_clock::now();
        fixture.ReadRows();
        auto read = std::chrono::steady_clock::now();
        if (fixture.Load(0) != S_OK) state.SkipWithError("the load failed");
        auto loaded = std::chrono::steady_clock::now();
        readSeconds += std::chrono::duration<double>(read - start).count();
        loadSeconds += std::chrono::duration<double>(loaded - read).count();
    }
    state.counters["ratio"] = loadSeconds / readSeconds;
    state.SetItemsProcessed(int64_t(state.iterations()) * g_items);
    fixture.TearDown();
}
BENCHMARK(FullLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void IncrementalLoad(benchmark::State& state)
{
    CLoadFixture fixture;
    fixture.Build();
    if (fixture.Load(0) != S_OK) state.SkipWithError("the load failed");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.ChangeRows(g_changed, ++round);
        state.ResumeTiming();
        if (fixture.Load(1) != S_OK) state.SkipWithError("the load failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * g_changed);
    fixture.TearDown();
}
BENCHMARK(IncrementalLoad)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    if (test::IsBenchmarkSmokeRun(argc, argv)) {
        g_devices = 10;
        g_items = 1000;
        g_changed = 100;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
