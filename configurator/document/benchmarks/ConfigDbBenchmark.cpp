// bench_configdb: inserting 100,000 data items through the document's item
// operations in one transaction object, saving 2,000 folders one by one
// under one device, and loading a level of 100,000 data items into the item
// tree, each beside SQLite's own time for the same rows measured in the
// same repetition (ours first, then SQLite's, so that the two share the
// machine's load). The counter "ratio" is the configurator's time over
// SQLite's; run with --benchmark_repetitions=N for medians, "load1" is the
// machine's load average when the repetition ended. "cpu_ratio" is the same
// ratio of the processor time this thread used, which a loaded machine
// disturbs less than the elapsed time. "tree_MiB" is the memory the
// process took for the inserted or loaded items. A smoke run takes 1,000
// items and 100 folders.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/testsupport/BenchmarkSmoke.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

using namespace configdb;
using namespace configuiseam;
using configdoc::CVelmoraConfiguratorDoc;
using Clock = std::chrono::steady_clock;

namespace {

std::string g_folder;
int g_items = 100000;
int g_folders = 2000;

std::string NewDatabase(const std::string& name)
{
    const std::string path = g_folder + "/" + name;
    std::filesystem::remove(path);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix);
    auto bytes = dbformat::TemplateDatabase();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// SQLite as the configurator opens it for writing.
sqlite3* OpenRaw(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                 "PRAGMA busy_timeout = 5000;",
                 nullptr, nullptr, nullptr);
    return db;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Processor seconds this thread has used.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The process's resident memory in MiB.
double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Milliseconds this machine takes to touch 100 MiB of fresh memory: the
// part of building a large tree that no database work can avoid.
double TouchFreshMemoryMs()
{
    constexpr size_t kBytes = size_t(100) << 20;
    const auto start = Clock::now();
    auto* block = static_cast<volatile char*>(std::malloc(kBytes));
    if (block == nullptr) return 0;
    for (size_t i = 0; i < kBytes; i += 4096) block[i] = 1;
    const double ms = Seconds(Clock::now() - start) * 1000;
    std::free(const_cast<char*>(block));
    return ms;
}

// The rows of a table, every column as SQLite keeps it.
std::vector<std::vector<sqlite3_value*>> ReadRows(sqlite3* db, const char* sql)
{
    std::vector<std::vector<sqlite3_value*>> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<sqlite3_value*> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            row.push_back(sqlite3_value_dup(sqlite3_column_value(stmt, c)));
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

// The load average of the last minute.
double LoadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    double load = 0;
    loadavg >> load;
    return load;
}

// Seconds SQLite takes to insert the rows, every column bound, in one
// transaction or each insert committed on its own; -1 on failure.
double InsertRaw(const std::vector<std::vector<sqlite3_value*>>& rows, const char* table, bool oneTransaction,
                 std::string& error, double& cpuSeconds)
{
    const std::string rawPath = NewDatabase("insert-raw.mdb");
    sqlite3* db = OpenRaw(rawPath);
    sqlite3_exec(db, "INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'D', 1)", nullptr, nullptr,
                 nullptr);
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (?";
    for (size_t c = 1; c < rows[0].size(); ++c) sql += ", ?";
    sql += ")";
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
    double seconds = -1;
    const double cpuStart = ThreadCpuSeconds();
    const auto start = Clock::now();
    bool ok = true;
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(insert, int(c + 1), row[c]);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            error = sqlite3_errmsg(db);
            ok = false;
            break;
        }
        sqlite3_reset(insert);
    }
    if (ok && oneTransaction && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        ok = false;
    }
    if (ok) seconds = Seconds(Clock::now() - start);
    cpuSeconds = ThreadCpuSeconds() - cpuStart;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return seconds;
}

void FreeRows(std::vector<std::vector<sqlite3_value*>>& rows)
{
    for (auto& row : rows)
        for (auto* v : row) sqlite3_value_free(v);
}

// The rows the document wrote to the table, inserted once more by SQLite
// alone; sets the iteration time and the counters.
void ReportAgainstSqlite(benchmark::State& state, const std::string& path, const char* table, bool oneTransaction,
                         double ours, double oursCpu)
{
    sqlite3* source = OpenRaw(path);
    auto rows = ReadRows(source, (std::string("SELECT * FROM ") + table + " ORDER BY ID").c_str());
    sqlite3_close(source);
    std::string error;
    double theirsCpu = 0;
    const double theirs = InsertRaw(rows, table, oneTransaction, error, theirsCpu);
    state.counters["rows"] = double(rows.size());
    FreeRows(rows);
    if (theirs < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(ours);
    state.counters["sqlite_ms"] = theirs * 1000;
    state.counters["ratio"] = ours / theirs;
    state.counters["cpu_ratio"] = oursCpu / theirsCpu;
    state.counters["load1"] = LoadAverage();
}

// Opens a new database in the document and saves one device; null on failure.
CTagItem* OpenWithDevice(CVelmoraConfiguratorDoc& doc, const std::string& path)
{
    if (!doc.OnOpenDocument(path)) return nullptr;
    CRootLevel* root = doc.GetRootLevel();
    if (root == nullptr || !doc.LoadLevelChildren(root)) return nullptr;
    CTagItem* space = root->GetLevels()[0].get();
    CTagItem* device = doc.InsertItem(space, 201);
    if (!device || !doc.SetItemName(device, "Device1") || !doc.SaveItem(device)) return nullptr;
    return device;
}

// The batch is written in one transaction: the baseline is SQLite
// inserting the same rows in one transaction.
void Insert100000DataItems(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string path = NewDatabase("insert.mdb");
        double ours = 0, oursCpu = 0;
        {
            CVelmoraConfiguratorDoc doc;
            CTagItem* device = OpenWithDevice(doc, path);
            if (device == nullptr) return state.SkipWithError("device");
            // Values as a user or a file gives them: texts of the lists.
            const CComVariant holding(LoadConfigString(423).c_str());
            const CComVariant uint(LoadConfigString(430).c_str());
            const CComVariant no(LoadConfigString(50211).c_str());
            const double before = ResidentMiB();
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            {
                CTransactionOb batch(&doc, TRANSACTION_PASTE);
                batch.ReserveIDs(device, 203, g_items);
                for (int i = 0; i < g_items; ++i) {
                    CTagItem* item = doc.InsertItem(device, 203);
                    if (!item || !doc.SetItemName(item, "Item" + std::to_string(i)) ||
                        !doc.SetItemValue(item, "LocationType", holding, false) ||
                        !doc.SetItemValue(item, "ModbusType", uint, false) ||
                        !doc.SetItemValue(item, "StartingAddress", CComVariant(1 + i % 65536), false) ||
                        !doc.SetItemValue(item, "Simulate", no, false))
                        return state.SkipWithError("value");
                    if (!doc.SaveItem(item)) return state.SkipWithError("save");
                }
            }
            ours = Seconds(Clock::now() - start);
            oursCpu = ThreadCpuSeconds() - cpuStart;
            state.counters["tree_MiB"] = ResidentMiB() - before;
        }
        ReportAgainstSqlite(state, path, "DataItemsRoot", true, ours, oursCpu);
    }
}
BENCHMARK(Insert100000DataItems)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Folders saved one at a time, as a user adds them: each save checks the
// name among its siblings, takes its ID and change sequence and writes them
// back at once.
void Save2000FoldersOneByOne(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string path = NewDatabase("folders.mdb");
        double ours = 0, oursCpu = 0;
        {
            CVelmoraConfiguratorDoc doc;
            CTagItem* device = OpenWithDevice(doc, path);
            if (device == nullptr) return state.SkipWithError("device");
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            for (int i = 0; i < g_folders; ++i) {
                CTagItem* folder = doc.InsertItem(device, 40502);
                if (!folder || !doc.SetItemName(folder, "Folder" + std::to_string(i)))
                    return state.SkipWithError("name");
                if (!doc.SaveItem(folder)) return state.SkipWithError("save");
            }
            ours = Seconds(Clock::now() - start);
            oursCpu = ThreadCpuSeconds() - cpuStart;
        }
        ReportAgainstSqlite(state, path, "Folders", false, ours, oursCpu);
    }
}
BENCHMARK(Save2000FoldersOneByOne)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Seconds to step through the query reading every column, optionally
// keeping a copy of every value until the end; -1 on failure.
double ReadAll(const std::string& path, const std::string& select, bool keep, double* cpuSeconds = nullptr)
{
    sqlite3* db = OpenRaw(path);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    std::vector<sqlite3_value*> values;
    size_t bytes = 0;
    const double cpuStart = ThreadCpuSeconds();
    const auto start = Clock::now();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: bytes += size_t(sqlite3_column_int64(stmt, c)) & 1; break;
            case SQLITE_FLOAT: bytes += sqlite3_column_double(stmt, c) > 0; break;
            case SQLITE_TEXT: bytes += size_t(sqlite3_column_bytes16(stmt, c)); break;
            default: break;
            }
            if (keep) values.push_back(sqlite3_value_dup(sqlite3_column_value(stmt, c)));
        }
    }
    const double seconds = Seconds(Clock::now() - start);
    if (cpuSeconds) *cpuSeconds = ThreadCpuSeconds() - cpuStart;
    benchmark::DoNotOptimize(bytes);
    for (auto* v : values) sqlite3_value_free(v);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return seconds;
}

void Load100000ItemTree(benchmark::State& state)
{
    const std::string path = NewDatabase("load.mdb");
    {
        sqlite3* db = OpenRaw(path);
        sqlite3_exec(db,
                     ("BEGIN; INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'D', 1);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(g_items) +
                      ") INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Description, EUUnits) "
                      "SELECT i, 1, 'Item' || i, i, 'Description of ' || i, 'mm' FROM n; COMMIT;")
                         .c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    for (auto _ : state) {
        double ours = 0, oursCpu = 0;
        std::string select;
        {
            CVelmoraConfiguratorDoc doc;
            if (!doc.OnOpenDocument(path)) return state.SkipWithError("open");
            CRootLevel* root = doc.GetRootLevel();
            doc.LoadLevelChildren(root);
            CTagLevel* space = root->GetLevels()[0]->AsLevel();
            doc.LoadLevelChildren(space);
            CTagLevel* device = space->GetLevels()[0]->AsLevel();
            CDataAccessBase* table = doc.GetTablesDef().FindTable("DataItemsRoot");
            select = table->BuildSelectWhere(CComVariant(1), CComVariant());
            const double before = ResidentMiB();
            const double cpuStart = ThreadCpuSeconds();
            const auto start = Clock::now();
            doc.LoadLevelChildren(device);
            ours = Seconds(Clock::now() - start);
            oursCpu = ThreadCpuSeconds() - cpuStart;
            state.counters["tree_MiB"] = ResidentMiB() - before;
            if (device->GetItems().size() != size_t(g_items)) return state.SkipWithError("items");
        }
        // The same query, every column of every row read; then once more
        // keeping every value in memory (SQLite's own copies), as a tree
        // keeps its rows.
        double theirsCpu = 0;
        const double theirs = ReadAll(path, select, false, &theirsCpu);
        const double kept = ReadAll(path, select, true);
        if (theirs < 0 || kept < 0) return state.SkipWithError("baseline");
        state.SetIterationTime(ours);
        state.counters["sqlite_ms"] = theirs * 1000;
        state.counters["ratio"] = ours / theirs;
        state.counters["cpu_ratio"] = oursCpu / theirsCpu;
        state.counters["ratio_kept"] = ours / kept;
        state.counters["rows"] = g_items;
        state.counters["touch_100MiB_ms"] = TouchFreshMemoryMs();
        state.counters["load1"] = LoadAverage();
    }
}
BENCHMARK(Load100000ItemTree)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir stateDir("velmora-configdb-bench");
    g_folder = stateDir.Path();
    if (test::IsBenchmarkSmokeRun(argc, argv)) {
        g_items = 1000;
        g_folders = 100;
    }
    SetRegistryCompanyKey("Veltrix");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
