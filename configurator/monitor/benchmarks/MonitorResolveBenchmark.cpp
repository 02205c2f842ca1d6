// bench_monitor_resolve: one database update (an item stored) as the
// monitor list of a level of N data items hears it, 10 of the rows without
// an OPC item ID yet, through the model (which asks only those rows again
// and finds them by handle) against the walk it replaced (every row read,
// each unresolved one found again by a scan of the rows), in the same run.
// Counter "ratio": the model's time over the walk's.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/database/CTransactionOb.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "configurator/monitor/CMonitorListModel.h"
#include "configurator/monitor/CMonitorStateControl.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

using namespace configdb;
using Clock = std::chrono::steady_clock;

namespace {

// The first ten items inserted get a "U" name, which CServer refuses to resolve.
constexpr int kUnresolved = 10;
// Each side is timed over this many updates in a row, and the time reported is the mean of one.
constexpr int kUpdates = 50;

// A server that knows every item but those named "U...".
class CServer final : public configdoc::IMonitorConnection {
public:
    bool Connect(const configdoc::SERVER_IDENT&) override { return true; }
    void Disconnect() override {}
    bool AddItems(const std::vector<CTagItem*>&) override { return true; }
    bool RemoveItems(const std::vector<DWORD>&) override { return true; }
    // A refused item stays refused however often it is asked, so the server gives the same answers
    // in every timed update.
    bool ResolveItemID(CTagItem* item, configdoc::COPCDocument&, std::string& itemId) override
    {
        // Searching backwards from position 0 can match only at the start, so this tests the first
        // letter alone.
        if (item->GetName().rfind('U', 0) == 0) return false;
        itemId = "Dev." + item->GetName();
        return true;
    }
    bool GetUpdate(DWORD, configdoc::CMonitorUpdate&) override { return false; }
    bool GetOldestUpdate(configdoc::CMonitorUpdate&) override { return false; }
};

// A window that draws nothing and reports a fixed page of 30 rows from the top, so the times hold
// the model's work and no painting.
struct CNoWindow final : configmonitor::IMonitorListWindow {
    void OnRowsChanged() override {}
    void SetRedraw(bool) override {}
    int GetTopIndex() const override { return 0; }
    int GetCountPerPage() const override { return 30; }
    void RefreshCells(int, configmonitor::MonitorColumns) override {}
    void UpdateWindow() override {}
};

// The walk of every row per update, as the model did it.
void WalkEveryRow(configmonitor::CMonitorListModel& model, configdoc::COPCDocument& document)
{
    std::vector<DWORD> removals;
    std::vector<CTagItem*> adds;
    for (size_t row = 0; row < model.GetRowCount(); ++row) {
        CTagItem* item = model.GetRowItem(row);
        // Rows that have an ID cost one read and one test; the rest go through the lookup and the
        // scan below.
        if (item == nullptr || configmonitor::CMonitorStateControl::HasOPCItemID(item)) continue;
        removals.push_back(item->GetHandle());
        const std::string text = document.GetOPCItemID(item);
        // The scan starts at row 0 for each unresolved row, so its cost grows with the rows in the
        // list times the unresolved ones.
        size_t found = 0;
        while (found < model.GetRowCount() && model.GetRow(found).handle != item->GetHandle()) ++found;
        // Without these two calls the compiler could drop the scan and the text, as nothing else
        // uses them, and the walk would look too fast.
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(text);
        // Asked a second time because the lookup above may have given the item its ID. Only then
        // is it worth adding to the group again.
        if (configmonitor::CMonitorStateControl::HasOPCItemID(item)) adds.push_back(item);
    }
    model.GetStateControl().RemoveFromGroup(removals);
    model.GetStateControl().AddToGroup(adds);
}

// Builds a database with one device and the given number of items, connects, shows the device's
// level and then times both ways on the same model. Any step of the setup that fails ends the run
// with an error instead of a meaningless time.
void ResolveOnUpdate(benchmark::State& state)
{
    const int count = int(state.range(0));
    test::CTestStateDir stateDir;
    test::CTempDir dir;
    const std::string path = dir.File("monitor.mdb");
    auto bytes = dbformat::TemplateDatabase();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the document opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    configdoc::CVelmoraConfiguratorDoc doc;
    // Has to be set before Connect, so that the document gets CServer as its connection.
    doc.SetMonitorConnectionFactory([] { return std::make_unique<CServer>(); });
    if (!doc.OnOpenDocument(path)) return state.SkipWithError("open");
    CRootLevel* root = doc.GetRootLevel();
    if (root == nullptr || !doc.LoadLevelChildren(root)) return state.SkipWithError("root");
    CTagItem* device = doc.InsertItem(root->GetLevels()[0].get(), 201);
    if (!device || !doc.SetItemName(device, "D") || !doc.SaveItem(device)) return state.SkipWithError("device");
    {
        // One transaction spans all the inserts, with the IDs reserved up front. The block ends it
        // before the document connects and the timing begins.
        CTransactionOb batch(&doc, TRANSACTION_PASTE);
        batch.ReserveIDs(device, 203, count);
        for (int i = 0; i < count; ++i) {
            CTagItem* item = doc.InsertItem(device, 203);
            // With ten unresolved items the names run "U0" to "U9", then "X10", "X11" and so on.
            const std::string name = (i < kUnresolved ? "U" : "X") + std::to_string(i);
            if (!item || !doc.SetItemName(item, name) || !doc.SaveItem(item)) return state.SkipWithError("item");
        }
    }
    if (!doc.Connect()) return state.SkipWithError("connect");
    CNoWindow window;
    configmonitor::CMonitorListModel model(doc, window);
    // The row count is checked because the figures would mean little for a list that did not load
    // in full.
    if (!model.ShowLevel(device, true, 0) || model.GetRowCount() != size_t(count)) return state.SkipWithError("rows");
    for (auto _ : state) {
        auto start = Clock::now();
        for (int update = 0; update < kUpdates; ++update) model.OnUpdate(configdoc::EUpdateHint::Stored, device, 0);
        const double ours = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int update = 0; update < kUpdates; ++update) WalkEveryRow(model, doc);
        const double theirs = std::chrono::duration<double>(Clock::now() - start).count();
        // Only the model's share counts as the benchmark's time; the walk shows up in the counters
        // alone. The number of updates cancels out in the ratio, so 2 ms against 8 ms gives 0.25.
        state.SetIterationTime(ours / kUpdates);
        state.counters["walk_us"] = theirs / kUpdates * 1e6;
        state.counters["ratio"] = ours / theirs;
    }
}

} // namespace

// Manual time makes the benchmark report what SetIterationTime was given, which leaves the walk
// out of it. Each size runs the whole setup anew.
BENCHMARK(ResolveOnUpdate)
    ->ArgName("items")
    ->Arg(1000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);

BENCHMARK_MAIN();
