// bench_registry: a key with 100,000 values read beside SQLite reading the
// same rows from the hive file, measured in the same run; the counter
// "ratio" is the registry's time over SQLite's.
// - QueryKeyWith100000Values: what reg query does (the key's rows stepped
//   and each value's line written through the tool's output buffer).
// - EnumerateKeyWith100000Values: RegEnumValueW index after index, as
//   other programs list a key.
// A smoke run fills the key with 1,000 values.
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/registry/RegistryBatch.h"
#include "platform/registry/reg/RegToolCommon.h"
#include "platform/sqlite/CSqliteDb.h"
#include "platform/sqlite/CSqliteStatement.h"
#include "platform/testsupport/BenchmarkSmoke.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_values = 100000;
std::string g_folder;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// HKLM\Software\Bench with g_values values, strings and numbers in turn.
void FillKey()
{
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, "Software\\Bench") != ERROR_SUCCESS) std::abort();
    reg::CRegistryBatch batch;
    for (int i = 0; i < g_values; ++i) {
        const std::u16string name = u"value" + win::Utf8ToUtf16(std::to_string(i));
        const LONG rc = i % 2 ? key.SetStringValue(name.c_str(), u"some text of a value")
                              : RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
        if (rc != ERROR_SUCCESS) std::abort();
    }
    if (batch.Commit() != ERROR_SUCCESS) std::abort();
}

// The rows of the key's values as SQLite reads them for a plain program with
// the same tables: each column looked at, nothing copied.
size_t ReadWithSqlite(sqlite3* db)
{
    sqlite::CSqliteStatement stmt;
    stmt.Prepare(db, "SELECT name, type, data FROM vals WHERE key = (SELECT id FROM keys WHERE folded = 'bench') "
                     "ORDER BY rowid");
    size_t rows = 0, bytes = 0;
    while (sqlite3_step(stmt.Handle()) == SQLITE_ROW) {
        bytes += size_t(sqlite3_column_bytes(stmt.Handle(), 0)) + size_t(sqlite3_column_int64(stmt.Handle(), 1));
        benchmark::DoNotOptimize(sqlite3_column_text(stmt.Handle(), 0));
        benchmark::DoNotOptimize(sqlite3_column_blob(stmt.Handle(), 2));
        bytes += size_t(sqlite3_column_bytes(stmt.Handle(), 2));
        ++rows;
    }
    benchmark::DoNotOptimize(bytes);
    return rows;
}

// What reg query does for the key: every value's line, written through the
// tool's output buffer to /dev/null.
size_t QueryWithRegistry()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Bench", KEY_READ) != ERROR_SUCCESS) return 0;
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    regtool::CTextOutput out(devNull, regtool::CTextOutput::Encoding::Utf8, "/dev/null");
    size_t count = 0;
    const LONG rc = reg::ForEachValue(key, [&](const reg::CValueView& value) {
        regtool::WriteQueryLine(out, value);
        ++count;
    });
    out.Flush();
    return rc == ERROR_SUCCESS ? count : 0;
}

// Every value by RegEnumValueW.
size_t EnumerateWithRegistry()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Bench", KEY_READ) != ERROR_SUCCESS) return 0;
    WCHAR name[64];
    BYTE data[256];
    size_t count = 0;
    for (DWORD index = 0;; ++index) {
        DWORD cch = 64, size = sizeof data, type = 0;
        if (RegEnumValueW(key, index, name, &cch, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        ++count;
    }
    return count;
}

// Alternates SQLite's read and the registry's, and reports both.
void Compare(benchmark::State& state, size_t (*registryRead)())
{
    sqlite::CSqliteDb db;
    db.Open(g_folder + "/machine.hive.db", SQLITE_OPEN_READWRITE, 10000);
    // Both read the rows from the database file, none from the log.
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    double registryTime = 0, sqliteTime = 0;
    bool ok = true;
    for (auto _ : state) {
        auto start = Clock::now();
        ok = ok && ReadWithSqlite(db.Handle()) == size_t(g_values);
        auto middle = Clock::now();
        ok = ok && registryRead() == size_t(g_values);
        registryTime += Seconds(Clock::now() - middle);
        sqliteTime += Seconds(middle - start);
    }
    if (!ok) state.SkipWithError("a query did not read every value");
    const double runs = double(state.iterations());
    state.counters["registry_ms"] = registryTime / runs * 1e3;
    state.counters["sqlite_ms"] = sqliteTime / runs * 1e3;
    state.counters["ratio"] = registryTime / sqliteTime;
    state.counters["values"] = g_values;
}

void QueryKeyWith100000Values(benchmark::State& state)
{
    Compare(state, QueryWithRegistry);
}
BENCHMARK(QueryKeyWith100000Values)->Unit(benchmark::kMillisecond)->UseRealTime();

void EnumerateKeyWith100000Values(benchmark::State& state)
{
    Compare(state, EnumerateWithRegistry);
}
BENCHMARK(EnumerateKeyWith100000Values)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    test::CTestStateDir folder("velmora-bench-registry");
    g_folder = folder.Path();
    if (test::IsBenchmarkSmokeRun(argc, argv)) g_values = 1000;
    FillKey();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
