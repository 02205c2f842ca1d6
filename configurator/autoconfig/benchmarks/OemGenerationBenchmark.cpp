// bench_configauto: phases 2 and 3 of Auto Config for ten stations of 25
// controller loops each (devices, folders and 174,680 data items through
// the OEM document's fast insert), beside SQLite alone inserting the same
// data items with one prepared INSERT in one transaction, measured in the
// same repetition (ours first). The counter "ratio" is our time over
// SQLite's; run with --benchmark_repetitions=N for medians. A smoke run
// generates one station.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/database/RegistryOptions.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/testsupport/BenchmarkSmoke.h"
#include "platform/testsupport/CTestStateDir.h"

using namespace configauto;
using Clock = std::chrono::steady_clock;

namespace {

std::string g_folder;
// Lowered to 1 by main for a smoke run; the expected item count scales with it.
int g_stations = 10;
// The data items one station of 25 controller loops makes.
constexpr size_t kItemsPerStation = 17468;

std::string NewDatabase(const std::string& name)
{
    const std::string path = g_folder + "/" + name;
    // The -wal and -shm files go too, because SQLite would otherwise find the log of an earlier
    // run beside the fresh database.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    auto bytes = dbformat::TemplateDatabase();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

CStationList TenControllerStations()
{
    CStationList list;
    for (int s = 1; s <= g_stations; ++s) {
        CStationInfo station("ST" + std::to_string(s), "10.0.0." + std::to_string(s), 1, CStationInfo::kModeDiscovered);
        // Starts at 1 because slot 0 holds no loop; 26 slots give 25 controller loops.
        for (size_t loop = 1; loop < CStationInfo::kLoopSlots; ++loop) {
            station.m_loopType[loop] = LOOP_CONTROLLER;
            station.m_loopTag[loop] = "FIC#";
        }
        list.AddTail(station);
    }
    return list;
}

// The rows of a table, every column as SQLite keeps it.
std::vector<std::vector<sqlite3_value*>> ReadRows(sqlite3* db, const std::string& sql)
{
    std::vector<std::vector<sqlite3_value*>> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<sqlite3_value*> row;
        // A column value is only good until the next step, so each one is duplicated. The caller
        // owns the copies and releases them with FreeRows.
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            row.push_back(sqlite3_value_dup(sqlite3_column_value(stmt, c)));
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

void FreeRows(std::vector<std::vector<sqlite3_value*>>& rows)
{
    // The freed pointers stay in the vectors, so the rows must not be used or freed again
    // afterwards.
    for (auto& row : rows)
        for (auto* v : row) sqlite3_value_free(v);
}

// Takes the data items out of the database the document wrote and times
// SQLite inserting them again, every column bound, in one transaction, with
// the same indexes and foreign keys; -1 on failure.
double InsertRaw(const std::string& path, size_t& count, std::string& error)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
                 nullptr, nullptr);
    const char* tables[] = {"DataItemsRoot", "DataItems"};
    std::vector<std::vector<sqlite3_value*>> rows[2];
    for (int t = 0; t < 2; ++t) {
        // SELECT * yields the columns in table order, which the INSERT without a column list
        // relies on. Sorting by ID fixes the order in which the rows go back.
        rows[t] = ReadRows(db, std::string("SELECT * FROM ") + tables[t] + " ORDER BY ID");
        sqlite3_exec(db, (std::string("DELETE FROM ") + tables[t]).c_str(), nullptr, nullptr, nullptr);
    }
    count = rows[0].size() + rows[1].size();
    double seconds = -1;
    // Both tables need a row, because the number of parameters below is taken from the first row
    // of each.
    bool ok = !rows[0].empty() && !rows[1].empty();
    if (!ok) error = "no rows were generated";
    sqlite3_stmt* insert[2] = {nullptr, nullptr};
    for (int t = 0; ok && t < 2; ++t) {
        // Builds one parameter per column: a table of three columns gets "VALUES (?, ?, ?)".
        std::string sql = std::string("INSERT INTO ") + tables[t] + " VALUES (?";
        for (size_t c = 1; c < rows[t][0].size(); ++c) sql += ", ?";
        sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &insert[t], nullptr);
    }
    // The clock starts after reading, deleting and preparing, so the time covers only BEGIN, the
    // inserts and COMMIT.
    const auto start = Clock::now();
    if (ok) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int t = 0; ok && t < 2; ++t) {
        for (const auto& row : rows[t]) {
            // Parameters count from 1 while the row's columns count from 0.
            for (size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(insert[t], int(c + 1), row[c]);
            if (sqlite3_step(insert[t]) != SQLITE_DONE) {
                error = sqlite3_errmsg(db);
                ok = false;
                // Leaves only the inner loop; the cleared ok stops the outer one and skips the
                // COMMIT.
                break;
            }
            // A statement that has been stepped must be reset before its parameters can be bound
            // again.
            sqlite3_reset(insert[t]);
        }
    }
    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        ok = false;
    }
    if (ok) seconds = Seconds(Clock::now() - start);
    // Runs on failure paths too, as finalizing a null statement does nothing. It must precede
    // sqlite3_close, which refuses to close a connection with open statements.
    for (auto* stmt : insert) sqlite3_finalize(stmt);
    sqlite3_close(db);
    for (auto& r : rows) FreeRows(r);
    return seconds;
}

void GenerateTenControllerStations(benchmark::State& state)
{
    const CStationList list = TenControllerStations();
    for (auto _ : state) {
        // Each iteration starts from a new copy of the template, so no rows carry over from an
        // earlier one.
        const std::string path = NewDatabase("generate.mdb");
        double ours = 0;
        {
            // The inner scope destroys the document before InsertRaw opens the same file.
            CCorvelloConfiguratorDoc doc;
            if (!doc.OnOpenDocument(path)) return state.SkipWithError("open");
            doc.AddOemDeviceParameters();
            doc.OpenItemRowsets();
            // Only the two calls below are timed; opening the document, adding the device
            // parameters and opening or closing the rowsets stay outside.
            const auto start = Clock::now();
            doc.CreateStationDevices(false, list);
            doc.GenerateStations(list);
            ours = Seconds(Clock::now() - start);
            doc.CloseItemRowsets();
        }
        size_t count = 0;
        std::string error;
        const double theirs = InsertRaw(path, count, error);
        if (theirs < 0) return state.SkipWithError(error.c_str());
        // The count adds the rows of both tables. A mismatch voids the run, since the two times
        // would then not be for the intended load.
        if (count != kItemsPerStation * size_t(g_stations))
            return state.SkipWithError(("generated " + std::to_string(count) + " items").c_str());
        // UseManualTime makes the benchmark report this value instead of its own clock, which
        // would include the SQLite part.
        state.SetIterationTime(ours);
        state.counters["items"] = double(count);
        state.counters["sqlite_ms"] = theirs * 1000;
        // Above 1 means the document is slower: 0.6 s against 0.4 s gives 1.5.
        state.counters["ratio"] = ours / theirs;
    }
}
// One iteration per repetition, because each one generates a whole database.
BENCHMARK(GenerateTenControllerStations)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir stateDir("velmora-configauto-bench");
    // The folder and the station count must be set before the benchmarks run, as these read both
    // globals.
    g_folder = stateDir.Path();
    if (test::IsBenchmarkSmokeRun(argc, argv)) g_stations = 1;
    configdb::SetRegistryCompanyKey("Tesca Corvello");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
