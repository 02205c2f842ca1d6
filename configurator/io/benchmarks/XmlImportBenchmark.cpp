// bench_configio_import: importing the export of 100,000 data items into an
// empty database (the file loaded and validated, then every element found
// or created and stored through the document), against SQLite's own
// prepared INSERT of the same rows, every column bound, in one transaction.
// Several runs each; the medians give the counter "ratio" (ours over
// SQLite's). A smoke run (minimum time below 0.1 s) takes 1,000 items.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configurator/database/RegistryOptions.h"
#include "configurator/io/CXmlImport.h"
#include "configurator/io/XmlLoad.h"
#include "configurator/io/benchmarks/BenchmarkData.h"
#include "platform/testsupport/CTestStateDir.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string g_folder;
int g_items = 100000;
int g_runs = 5;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of the whole import (load and import) and of the import alone;
// false on failure.
bool ImportOnce(const std::string& file, double& total, double& importOnly, std::string& error)
{
    const std::string target = g_folder + "/import.mdb";
    configiobench::WriteTemplateCopy(target);
    configdoc::CVelmoraConfiguratorDoc doc;
    if (!doc.OnOpenDocument(target)) return error = "open", false;
    const auto start = Clock::now();
    xml::CXmlDocument data;
    xml::CXmlParseError parseError;
    if (configio::LoadXmlFile(doc.GetTablesDef(), file, data, parseError) != 0) return error = parseError.reason, false;
    const auto loaded = Clock::now();
    if (!configio::CXmlImport(doc, {}).Import(data)) return error = "cancelled", false;
    total = Seconds(start);
    importOnly = Seconds(loaded);
    configdb::CRootLevel* root = doc.GetRootLevel();
    configdb::CTagLevel* space = root && doc.LoadLevelChildren(root) ? root->GetLevels().at(0)->AsLevel() : nullptr;
    configdb::CTagLevel* device = space && doc.LoadLevelChildren(space) ? space->GetLevels().at(0)->AsLevel() : nullptr;
    const size_t rows = device && doc.LoadLevelChildren(device) ? device->GetItems().size() : 0;
    if (rows != size_t(g_items)) return error = "items imported: " + std::to_string(rows), false;
    return true;
}

void ImportXmlFile(benchmark::State& state)
{
    const std::string source = g_folder + "/source.mdb";
    const std::string file = g_folder + "/import.xml";
    if (!configiobench::MakeExport(source, file, g_items)) return state.SkipWithError("export");
    for (auto _ : state) {
        std::vector<double> totals, imports, raws;
        for (int run = 0; run < g_runs; ++run) {
            std::string error;
            double total = 0, importOnly = 0;
            if (!ImportOnce(file, total, importOnly, error)) return state.SkipWithError(error.c_str());
            size_t rows = 0;
            const double raw = configiobench::InsertDataItemsWithSqlite(source, g_folder + "/raw.mdb", rows, error);
            if (raw < 0) return state.SkipWithError(error.c_str());
            totals.push_back(total);
            imports.push_back(importOnly);
            raws.push_back(raw);
        }
        state.SetIterationTime(Median(totals));
        state.counters["items"] = g_items;
        state.counters["sqlite_ms"] = Median(raws) * 1000;
        state.counters["import_only_ms"] = Median(imports) * 1000;
        state.counters["ratio"] = Median(totals) / Median(raws);
        state.counters["import_only_ratio"] = Median(imports) / Median(raws);
    }
}
BENCHMARK(ImportXmlFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::atof(argv[i] + 21) < 0.1) {
            g_items = 1000;
            g_runs = 1;
        }
    const test::CTestStateDir stateDir("velmora-configio-import-bench");
    g_folder = stateDir.Path();
    configdb::SetRegistryCompanyKey("Veltrix");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
