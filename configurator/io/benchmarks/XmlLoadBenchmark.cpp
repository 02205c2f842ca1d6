// bench_configio: the validating load of the export of 100,000 data items
// (schema built and read, file parsed, every element and attribute checked
// and typed) beside libxml2's own parse of the file, both measured in the
// same run; the median of several runs each. The counter "ratio" is ours
// over libxml2's. A smoke run loads 1,000 items once.
#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configurator/database/RegistryOptions.h"
#include "configurator/io/XmlLoad.h"
#include "configurator/io/benchmarks/BenchmarkData.h"
#include "platform/db/CDataSource.h"
#include "platform/testsupport/BenchmarkSmoke.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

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

void ValidatingLoad100000Items(benchmark::State& state)
{
    const std::string database = g_folder + "/load.mdb";
    const std::string file = g_folder + "/load.xml";
    if (!configiobench::MakeExport(database, file, g_items)) return state.SkipWithError("export");
    configdoc::CVelmoraConfiguratorDoc doc;
    if (!doc.OnOpenDocument(database)) return state.SkipWithError("open");
    for (auto _ : state) {
        std::vector<double> ours, theirs;
        for (int run = 0; run < g_runs; ++run) {
            auto start = Clock::now();
            {
                xml::CXmlDocument data;
                xml::CXmlParseError error;
                if (configio::LoadXmlFile(doc.GetTablesDef(), file, data, error) != 0)
                    return state.SkipWithError(error.reason.c_str());
            }
            ours.push_back(Seconds(start));
            start = Clock::now();
            // Read from the open file, as the loader does (the platform layer
            // refuses every load by URL, a main file's too).
            const int fd = open(file.c_str(), O_RDONLY);
            xmlDocPtr plain = fd < 0 ? nullptr : xmlReadFd(fd, nullptr, nullptr, XML_PARSE_NONET);
            if (fd >= 0) close(fd);
            if (!plain) return state.SkipWithError("libxml2 parse");
            xmlFreeDoc(plain);
            theirs.push_back(Seconds(start));
        }
        state.SetIterationTime(Median(ours));
        state.counters["libxml2_ms"] = Median(theirs) * 1000;
        state.counters["ratio"] = Median(ours) / Median(theirs);
        state.counters["items"] = g_items;
        state.counters["file_MiB"] = double(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    }
}
BENCHMARK(ValidatingLoad100000Items)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir stateDir("velmora-configio-bench");
    g_folder = stateDir.Path();
    if (test::IsBenchmarkSmokeRun(argc, argv)) {
        g_items = 1000;
        g_runs = 1;
    }
    configdb::SetRegistryCompanyKey("Veltrix");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
