// bench_configio_csv: importing a CSV file of 100,000 data items under one
// device through COPCCsvFile (file read, parents resolved, every item
// inserted, its values converted and saved through the document in one
// import), beside SQLite inserting the rows the import wrote with one
// prepared INSERT in one transaction. Each run imports into a fresh copy of
// the template; the median of five runs each (one run with a
// --benchmark_min_time under a second; the test script's smoke run, below
// 0.1 s, imports 1,000 items). The counter "ratio" is ours over SQLite's.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "configurator/io/csv/COPCCsvFile.h"
#include "platform/testsupport/BenchmarkSmoke.h"
#include "platform/testsupport/CTestStateDir.h"

using Clock = std::chrono::steady_clock;

namespace {

int g_items = 100000;
// Runs per measurement: several, one for a quick pass.
int g_runs = 5;
std::string g_folder;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Chooses the file it is given; shows nothing.
class CChoosingUI final : public configuiseam::IConfigUI {
public:
    int MessageBox(const std::string&, UINT) override { return configuiseam::IDOK; }
    bool OpenFileDialog(std::string&, const std::vector<configuiseam::CFileDialogFilter>&) override { return true; }
    bool SaveFileDialog(std::string&, const std::string&, const std::string&,
                        const std::vector<configuiseam::CFileDialogFilter>&) override
    {
        return true;
    }
    bool ConfirmUpgrade(const std::string&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }
};

std::string NewDatabase(const std::string& name)
{
    const std::string path = g_folder + "/" + name;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    auto bytes = dbformat::TemplateDatabase();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Data items as a user writes them: name, location and Modbus type by
// their list texts, an address, a description.
std::string WriteInput()
{
    const std::string path = g_folder + "/items.csv";
    std::ofstream out(path, std::ios::binary);
    out << "\"Item Location\",\"Name\",\"Location type\",\"Starting address\",\"Modbus type\",\"Description\"\r\n";
    for (int i = 0; i < g_items; ++i)
        out << "\"\\\\Address Space\\Device1\",\"Item" << i << "\",\"Holding register (word, r/w)\"," << 1 + i % 65536
            << ",\"UINT\",\"Item number " << i << "\"\r\n";
    return path;
}

sqlite3* Open(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
                 nullptr, nullptr);
    return db;
}

// Seconds SQLite takes to insert the data items the import stored into a
// fresh copy, one prepared INSERT in one transaction; -1 on failure.
double SqliteInsert(const std::string& imported)
{
    sqlite3* source = Open(imported);
    std::vector<std::vector<sqlite3_value*>> rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(source, "SELECT * FROM DataItemsRoot ORDER BY ID", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(select); ++c)
            rows.back().push_back(sqlite3_value_dup(sqlite3_column_value(select, c)));
    }
    sqlite3_finalize(select);
    sqlite3_close(source);
    double seconds = -1;
    sqlite3* db = Open(NewDatabase("baseline.mdb"));
    if (!rows.empty() &&
        sqlite3_exec(db, "INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'Device1', 1)", nullptr,
                     nullptr, nullptr) == SQLITE_OK) {
        std::string sql = "INSERT INTO DataItemsRoot VALUES (?";
        for (size_t c = 1; c < rows[0].size(); ++c) sql += ", ?";
        sql += ")";
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
        const auto start = Clock::now();
        bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const auto& row : rows) {
            for (size_t c = 0; ok && c < row.size(); ++c) sqlite3_bind_value(insert, int(c + 1), row[c]);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok) seconds = Seconds(start);
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    for (auto& row : rows)
        for (auto* value : row) sqlite3_value_free(value);
    return seconds;
}

void Import100000DataItems(benchmark::State& state)
{
    const std::string input = WriteInput();
    CChoosingUI ui;
    configuiseam::IConfigUI* former = configuiseam::SetConfigUI(&ui);
    configdb::GetCsvOptions().ResetToDefaults();
    for (auto _ : state) {
        std::vector<double> ours, theirs;
        for (int run = 0; run < g_runs; ++run) {
            const std::string path = NewDatabase("import.mdb");
            {
                configdoc::CVelmoraConfiguratorDoc doc;
                if (!doc.OnOpenDocument(path) ||
                    doc.GetDatabase().GetSession()->Execute(
                        u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'Device1', 1)") != S_OK)
                    return state.SkipWithError("database");
                doc.ResetForDatabase(false);
                configcsv::COPCCsvFile file(203, doc);
                const auto start = Clock::now();
                if (!file.Import(input)) return state.SkipWithError("import");
                ours.push_back(Seconds(start));
                if (file.GetResults().GetTotals().inserted != g_items) return state.SkipWithError("items");
            }
            theirs.push_back(SqliteInsert(path));
            if (theirs.back() < 0) return state.SkipWithError("baseline");
        }
        state.SetIterationTime(Median(ours));
        state.counters["sqlite_ms"] = Median(theirs) * 1000;
        state.counters["ratio"] = Median(ours) / Median(theirs);
        state.counters["items"] = g_items;
    }
    configuiseam::SetConfigUI(former);
}
BENCHMARK(Import100000DataItems)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir stateDir("velmora-configio-csv-bench");
    g_folder = stateDir.Path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string flag = "--benchmark_min_time=";
        if (arg.rfind(flag, 0) == 0 && std::atof(arg.c_str() + flag.size()) < 1.0) g_runs = 1;
    }
    if (test::IsBenchmarkSmokeRun(argc, argv)) g_items = 1000;
    configdb::SetRegistryCompanyKey("Veltrix");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
