// bench_listview: the item list filling and sorting a level of 10,000 data
// items (texts from the document, order from its sort support) beside a
// bare wxListCtrl given the same texts and sorted by the first column's
// text, in the same repetition and the same report mode. The counter
// "ratio" is the item list's time over the bare list's; run with
// --benchmark_repetitions=N for medians.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listctrl.h>

#include "configurator/app/document/CVelmoraConfiguratorDoc.h"
#include "configurator/app/views/list/COPCListView.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/template/ConfigDbTemplate.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/CXvfbDisplay.h"

using namespace configdb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kItems = 10000;
std::string g_folder;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A device of kItems data items, saved in one batch; null on failure.
CTagItem* FillDatabase(configdoc::CVelmoraConfiguratorDoc& doc)
{
    const std::string path = g_folder + "/list.mdb";
    std::filesystem::remove(path);
    auto bytes = TemplateDatabase();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!doc.OnOpenDocument(path)) return nullptr;
    CRootLevel* root = doc.GetRootLevel();
    if (root == nullptr || !doc.LoadLevelChildren(root)) return nullptr;
    CTagItem* device = doc.InsertItem(root->GetLevels()[0].get(), 201);
    if (!device || !doc.SetItemName(device, "Device1") || !doc.SaveItem(device)) return nullptr;
    CTransactionOb batch(&doc, TRANSACTION_PASTE);
    batch.ReserveIDs(device, 203, kItems);
    for (int i = 0; i < kItems; ++i) {
        // Names out of order, so that the sort has work to do.
        CTagItem* item = doc.InsertItem(device, 203);
        if (!item || !doc.SetItemName(item, "Item" + std::to_string((i * 7919) % kItems)) ||
            !doc.SetItemValue(item, "StartingAddress", CComVariant(i % 65536), false) || !doc.SaveItem(item))
            return nullptr;
    }
    return device;
}

void FillAndSortLevelOf10000Items(benchmark::State& state)
{
    configdoc::CVelmoraConfiguratorDoc doc;
    CTagItem* device = FillDatabase(doc);
    if (device == nullptr) return state.SkipWithError("database");
    doc.EnsureColumnDefinitions();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 600));
    auto* view = new configapp::COPCListView(frame, doc, "CVelmoraConfiguratorView");
    view->SetListMode(1);
    frame->Show();
    for (auto _ : state) {
        view->SetCurrentLevel(nullptr, false);
        auto start = Clock::now();
        if (!view->SetCurrentLevel(device, false)) return state.SkipWithError("fill");
        view->GetList().Update();
        const double ours = Seconds(Clock::now() - start);

        // The same texts into a bare list, sorted by the first column.
        wxListCtrl& shown = view->GetList();
        const int columns = shown.GetColumnCount();
        std::vector<std::vector<wxString>> texts(size_t(shown.GetItemCount()));
        for (long row = 0; row < shown.GetItemCount(); ++row)
            for (int column = 0; column < columns; ++column) texts[size_t(row)].push_back(shown.GetItemText(row, column));
        auto* bare = new wxListCtrl(frame, wxID_ANY, wxPoint(0, 0), wxSize(800, 600), wxLC_REPORT);
        start = Clock::now();
        for (int column = 0; column < columns; ++column) bare->AppendColumn(wxString::Format("%d", column), wxLIST_FORMAT_LEFT, 100);
        for (size_t row = texts.size(); row-- > 0;) {
            const long index = bare->InsertItem(bare->GetItemCount(), texts[row][0]);
            bare->SetItemPtrData(index, wxUIntPtr(row));
            for (int column = 1; column < columns; ++column) bare->SetItem(index, column, texts[row][size_t(column)]);
        }
        bare->SortItems(
            [](wxIntPtr a, wxIntPtr b, wxIntPtr data) {
                const auto& rows = *reinterpret_cast<const std::vector<std::vector<wxString>>*>(data);
                return rows[size_t(a)][0].Cmp(rows[size_t(b)][0]);
            },
            wxIntPtr(&texts));
        bare->Update();
        const double theirs = Seconds(Clock::now() - start);
        bare->Destroy();
        if (shown.GetItemCount() != kItems) return state.SkipWithError("rows");
        state.SetIterationTime(ours);
        state.counters["bare_ms"] = theirs * 1000;
        state.counters["ratio"] = ours / theirs;
    }
    // The view keeps its columns in the document: it goes first.
    view->Destroy();
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();
}
BENCHMARK(FillAndSortLevelOf10000Items)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir stateDir("velmora-listview-bench");
    g_folder = stateDir.Path();
    SetRegistryCompanyKey("Veltrix");
    test::XvfbDisplay();
    wxApp::SetInstance(new wxApp);
    static char arg0[] = "bench_listview";
    static char* wxArgv[] = {arg0, nullptr};
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
