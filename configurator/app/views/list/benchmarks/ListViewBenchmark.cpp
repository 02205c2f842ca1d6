// bench_listview: showing a device's level of 100,000 (and 1,000,000) data
// items in the item list, from a freshly opened document until the list has
// drawn (the rows read through the document, sorted by name, the columns
// fitted), beside SQLite reading every column of the same rows in the same
// repetition. The counter "ratio" is the list's time over SQLite's;
// "peak_rss_mb" is the process's peak resident size after the level was
// shown. The databases are made once per size: one data item saved through
// the document, copied by SQL under names out of order. Run with
// --benchmark_repetitions=N for medians, --benchmark_filter=items:100000/ for the
// smaller level alone.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listctrl.h>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/app/views/list/COPCListView.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/template/ConfigDbTemplate.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/CXvfbDisplay.h"

using namespace configdb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kDeviceName[] = "Device1";
std::string g_folder;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double PeakRssMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

bool Exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The device with its first data item saved through the document; false
// on failure.
bool MakeSeed(const std::string& path)
{
    auto bytes = TemplateDatabase();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    configdoc::CVelmoraConfiguratorDoc doc;
    if (!doc.OnOpenDocument(path)) return false;
    CRootLevel* root = doc.GetRootLevel();
    if (root == nullptr || !doc.LoadLevelChildren(root)) return false;
    CTagItem* device = doc.InsertItem(root->GetLevels()[0].get(), 201);
    if (!device || !doc.SetItemName(device, kDeviceName) || !doc.SaveItem(device)) return false;
    CTagItem* item = doc.InsertItem(device, 203);
    return item && doc.SetItemName(item, "Item0") && doc.SaveItem(item);
}

// The seed's data item (a device's own items are rows of DataItemsRoot)
// copied count - 1 times by SQL: names Item<n> in an
// order far from sorted, addresses and sequence numbers counting up.
bool CopyItems(const std::string& path, int count)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    std::vector<std::string> columns;
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA table_info(DataItemsRoot)", -1, &info, nullptr);
    while (sqlite3_step(info) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    sqlite3_finalize(info);
    std::string names;
    std::string values;
    for (const std::string& column : columns) {
        names += (names.empty() ? "" : ", ") + ("\"" + column + "\"");
        std::string value = "t.\"" + column + "\"";
        if (column == "ID") value = "t.ID + n.i";
        else if (column == "Name") value = "'Item' || ((n.i * 7919) % " + std::to_string(count) + ")";
        else if (column == "Sequence") value = "t.Sequence + n.i";
        else if (column == "StartingAddress") value = "1 + n.i % 65536";
        values += (values.empty() ? "" : ", ") + value;
    }
    const std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(count - 1) + ") INSERT INTO DataItemsRoot (" + names + ") SELECT " + values +
                            " FROM n, (SELECT * FROM DataItemsRoot WHERE Name = 'Item0') AS t";
    const bool ok = Exec(db, "BEGIN") && Exec(db, sql) && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

const std::string* Database(int count)
{
    static std::map<int, std::string> made;
    if (auto found = made.find(count); found != made.end()) return &found->second;
    const std::string path = g_folder + "/list" + std::to_string(count) + ".mdb";
    std::filesystem::remove(path);
    if (!MakeSeed(path) || !CopyItems(path, count)) return nullptr;
    return &made.emplace(count, path).first->second;
}

// Every column of the device's data items, as SQLite gives them; the
// number of rows read.
long ReadWithSqlite(const std::string& path, std::uint64_t& checksum)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT * FROM DataItemsRoot WHERE ParentID = (SELECT ID FROM Devices WHERE Name = ?) ORDER BY "
                       "Sequence",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, kDeviceName, -1, SQLITE_STATIC);
    long rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            switch (sqlite3_column_type(stmt, column)) {
            case SQLITE_INTEGER:
                checksum += std::uint64_t(sqlite3_column_int64(stmt, column));
                break;
            case SQLITE_FLOAT:
                checksum += std::uint64_t(sqlite3_column_double(stmt, column));
                break;
            case SQLITE_TEXT: {
                const unsigned char* text = sqlite3_column_text(stmt, column);
                checksum += std::uint64_t(sqlite3_column_bytes(stmt, column)) + (text ? text[0] : 0);
                break;
            }
            default:
                break;
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void ShowLevel(benchmark::State& state)
{
    const int count = int(state.range(0));
    const std::string* path = Database(count);
    if (path == nullptr) return state.SkipWithError("database");
    for (auto _ : state) {
        auto doc = std::make_unique<configdoc::CVelmoraConfiguratorDoc>();
        if (!doc->OnOpenDocument(*path)) return state.SkipWithError("open");
        CRootLevel* root = doc->GetRootLevel();
        CTagLevel* space = root && doc->LoadLevelChildren(root) ? root->GetLevels()[0]->AsLevel() : nullptr;
        CTagItem* device = nullptr;
        if (space && doc->LoadLevelChildren(space))
            for (const auto& level : space->GetLevels())
                if (level->GetName() == kDeviceName) device = level.get();
        if (device == nullptr) return state.SkipWithError("device");
        doc->EnsureColumnDefinitions();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(900, 700));
        auto* view = new configapp::COPCListView(frame, *doc, "CVelmoraConfiguratorView");
        view->SetListMode(1);
        frame->Show();
        wxTheApp->ProcessPendingEvents();

        auto start = Clock::now();
        const bool shown = view->SetCurrentLevel(device, false);
        view->GetList().Update();
        const double ours = Seconds(Clock::now() - start);
        const long rows = view->GetItemCount();
        const double peak = PeakRssMb();

        std::uint64_t checksum = 0;
        start = Clock::now();
        const long read = ReadWithSqlite(*path, checksum);
        const double theirs = Seconds(Clock::now() - start);
        benchmark::DoNotOptimize(checksum);

        // The view keeps its columns in the document: it goes first.
        view->Destroy();
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        doc.reset();
        if (!shown || rows != count || read != count) return state.SkipWithError("rows");
        state.SetIterationTime(ours);
        state.counters["sqlite_ms"] = theirs * 1000;
        state.counters["ratio"] = ours / theirs;
        state.counters["peak_rss_mb"] = peak;
    }
}
BENCHMARK(ShowLevel)->ArgName("items")->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
