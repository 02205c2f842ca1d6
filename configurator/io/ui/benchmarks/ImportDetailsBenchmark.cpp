// bench_import_details: the CSV import results detail view showing 100,000
// results (made, shown and drawn) beside reading the same results into the
// rows' texts once, as a list that holds them all must. The counter
// "ratio" is the view's time over the reading's; run with
// --benchmark_repetitions=N for medians.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/listctrl.h>

#include "configurator/io/csv/CImportResults.h"
#include "configurator/io/ui/CCsvImportInfoDetailsDlg.h"
#include "platform/testsupport/CXvfbDisplay.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kResults = 100000;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

configcsv::CCSVInfoList MakeResults()
{
    configcsv::CCSVInfoList results;
    for (int i = 0; i < kResults; ++i) {
        configcsv::CCSVInfo& info = results.emplace_back();
        // Out of order, so that the sort by record number has work to do.
        info.recordNumber = (i * 7919) % kResults + 1;
        info.location = "\\\\Address Space\\Device1";
        info.itemName = "Item" + std::to_string(info.recordNumber);
        info.status = i % 3 == 0 ? configcsv::CSV_STATUS_REJECTED : configcsv::CSV_STATUS_INSERTED;
        if (info.status == configcsv::CSV_STATUS_REJECTED) {
            info.reason = configcsv::CSV_REASON_ERROR;
            info.errorText = "The value of column 'StartingAddress' is not valid.\r\nLine " + std::to_string(i);
        }
    }
    return results;
}

void DetailViewOf100000Results(benchmark::State& state)
{
    const configcsv::CCSVInfoList results = MakeResults();
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const auto rows = configcsv::BuildResultRows(results, configcsv::CSV_CATEGORY_ALL);
        const double reading = Seconds(Clock::now() - start);
        if (rows.size() != size_t(kResults)) return state.SkipWithError("rows");

        start = Clock::now();
        auto* dialog = new configui::CCsvImportInfoDetailsDlg(nullptr, results, configcsv::CSV_CATEGORY_ALL);
        dialog->Show();
        dialog->Update();
        dialog->GetList()->Update();
        const double shown = Seconds(Clock::now() - start);
        if (dialog->GetList()->GetItemCount() != kResults) return state.SkipWithError("list");
        dialog->Destroy();
        wxTheApp->ProcessPendingEvents();

        state.SetIterationTime(shown);
        state.counters["reading_ms"] = reading * 1000;
        state.counters["ratio"] = shown / reading;
    }
}
BENCHMARK(DetailViewOf100000Results)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    test::XvfbDisplay();
    wxApp::SetInstance(new wxApp);
    static char arg0[] = "bench_import_details";
    static char* wxArgv[] = {arg0, nullptr};
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
