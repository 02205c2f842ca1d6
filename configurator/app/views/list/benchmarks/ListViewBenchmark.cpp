// bench_listview: what a user waits for in the configurator's main window
// on a device of 100,000 (and 1,000,000) data items, each beside SQLite
// doing the same work on the same rows in the same repetition.
// - ShowLevel: the device selected in the tree by the Down key (its level
//   above it selected), until the list and the tree show every item and
//   the window has drawn; SQLite reads every column of the same rows in the
//   order the configurator reads them (by ID, no other sort).
// - DeleteRows: 1,000 of the device's rows selected in the list and deleted
//   by the Delete key, the question answered Yes, until the list shows the
//   rest; SQLite deletes the same rows by ID and records each deletion, in
//   one transaction.
// Counters: rows, "ratio" (ours over SQLite's), "rss_before_mb" (the
// process's resident memory as the Down key is pressed), "peak_rss_mb" (the
// process's peak after the level was shown), "rss_after_mb" (10 s after),
// "load" (the one-minute load average when the repetition ended). The
// databases are made once per size: one data item saved through the
// document, copied by SQL under names out of order. Run with
// --benchmark_filter=/100000 for the smaller level alone. A smoke run takes
// a hundredth of each size.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/listctrl.h>
#include <wx/uiaction.h>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/views/list/COPCListView.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/database/RegistryOptions.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/testsupport/BenchmarkSmoke.h"
#include "platform/testsupport/CTestStateDir.h"

using namespace configdb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kDeviceName[] = "Device1";
std::string g_folder;
// Each size is divided by this: 100 in a smoke run.
int g_sizeDivisor = 1;
using configapp::test::App;
using configapp::test::CDialogAnswers;
using configapp::test::PumpUntil;
using configapp::test::Settle;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double StatusMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    return 0;
}

double Load()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

bool Exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The device with its first data item saved through the document; false
// on failure.
bool MakeSeed(const std::string& path)
{
    auto bytes = dbformat::TemplateDatabase();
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
    while (sqlite3_step(info) == SQLITE_ROW)
        columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    sqlite3_finalize(info);
    std::string names;
    std::string values;
    for (const std::string& column : columns) {
        names += (names.empty() ? "" : ", ") + ("\"" + column + "\"");
        std::string value = "t.\"" + column + "\"";
        if (column == "ID")
            value = "t.ID + n.i";
        else if (column == "Name")
            value = "'Item' || ((n.i * 7919) % " + std::to_string(count) + ")";
        else if (column == "Sequence")
            value = "t.Sequence + n.i";
        else if (column == "StartingAddress")
            value = "1 + n.i % 65536";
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

// A working copy of the database, for a run that changes it.
std::string CopyOf(const std::string& path, const char* name)
{
    const std::string copy = g_folder + "/" + name + ".mdb";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// Every column of the device's data items, as SQLite gives them, in the
// order the configurator reads them; the number of rows read.
long ReadWithSqlite(const std::string& path, std::uint64_t& checksum)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT * FROM DataItemsRoot WHERE ParentID = (SELECT ID FROM Devices WHERE Name = ?) ORDER BY ID", -1,
        &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, kDeviceName, -1, SQLITE_STATIC);
    long rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            switch (sqlite3_column_type(stmt, column)) {
            case SQLITE_INTEGER: checksum += std::uint64_t(sqlite3_column_int64(stmt, column)); break;
            case SQLITE_FLOAT: checksum += std::uint64_t(sqlite3_column_double(stmt, column)); break;
            case SQLITE_TEXT: {
                const unsigned char* text = sqlite3_column_text(stmt, column);
                checksum += std::uint64_t(sqlite3_column_bytes(stmt, column)) + (text ? text[0] : 0);
                break;
            }
            default: break;
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The rows deleted by ID, each deletion recorded as the configurator
// records it, in one transaction; the number of rows deleted.
long DeleteWithSqlite(const std::string& path, const std::vector<LONG>& ids)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* record = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM DataItemsRoot WHERE ID = ?", -1, &remove, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO DeletedObjects (TableID, ID) VALUES (1, ?)", -1, &record, nullptr);
    long deleted = 0;
    if (remove && record && Exec(db, "BEGIN")) {
        for (LONG id : ids) {
            sqlite3_bind_int64(remove, 1, id);
            if (sqlite3_step(remove) == SQLITE_DONE) deleted += sqlite3_changes(db);
            sqlite3_reset(remove);
            sqlite3_bind_int64(record, 1, id);
            sqlite3_step(record);
            sqlite3_reset(record);
        }
        if (!Exec(db, "COMMIT")) deleted = -1;
    }
    sqlite3_finalize(remove);
    sqlite3_finalize(record);
    sqlite3_close(db);
    return deleted;
}

// The configurator's window on a database, the device's level above it
// selected and opened, the tree focused.
class CSession {
public:
    explicit CSession(const std::string& path)
    {
        m_ok = App().InitInstance({path});
        Settle();
        m_frame = App().GetMainFrame();
        m_tree = m_frame ? dynamic_cast<configapp::COPCTreeView*>(m_frame->GetTreeView()) : nullptr;
        if (!m_ok || m_tree == nullptr) return;
        m_frame->Raise();
        // The device's level: the address space, selected as a click does.
        CTagLevel* space = nullptr;
        CRootLevel* root = Doc().GetRootLevel();
        if (root && Doc().LoadLevelChildren(root))
            for (const auto& level : root->GetLevels())
                if (level->GetTable()->GetOwnName() == "AddressSpaceRoot") space = level->AsLevel();
        m_tree->SelectItemByHandle(space ? space->GetHandle() : 0);
        const wxTreeItemId spaceNode = space ? m_tree->FindNode(space->GetHandle()) : wxTreeItemId();
        if (!spaceNode.IsOk()) return;
        Tree().SelectItem(spaceNode);
        m_tree->ExpandItem(spaceNode);
        for (const auto& level : space->GetLevels())
            if (level->GetName() == kDeviceName) m_device = level.get();
        Tree().SetFocus();
        Settle();
        m_ok = m_device && Tree().GetNextVisible(spaceNode) == m_tree->FindNode(m_device->GetHandle());
    }
    ~CSession()
    {
        if (m_frame) m_frame->Close();
        App().ShutDown();
        Settle();
    }
    bool IsOk() const { return m_ok; }
    configdoc::COPCDocument& Doc() { return *App().GetDocument(); }
    configapp::CItemTreeCtrl& Tree() { return m_tree->GetTree(); }
    configapp::COPCListView* List() { return dynamic_cast<configapp::COPCListView*>(m_frame->GetListView()); }
    CTagItem* Device() { return m_device; }
    // The configurator's questions are answered No unless told otherwise.
    CDialogAnswers& Answers() { return m_answers; }
    size_t DeviceNodes()
    {
        const wxTreeItemId node = m_tree->FindNode(m_device->GetHandle());
        return node.IsOk() ? Tree().GetChildrenCount(node, false) : 0;
    }
    // The Down key in the tree selects the device; until the list and the
    // tree show its rows and the window has drawn.
    bool SelectDevice(int rows)
    {
        wxUIActionSimulator().Char(WXK_DOWN);
        const bool filled = PumpUntil(
            [&] {
                configapp::COPCListView* list = List();
                return list && list->GetItemCount() == rows && DeviceNodes() == size_t(rows);
            },
            std::chrono::minutes(2));
        m_frame->Update();
        return filled;
    }

private:
    CDialogAnswers m_answers;
    bool m_ok = false;
    configapp::CMainFrame* m_frame = nullptr;
    configapp::COPCTreeView* m_tree = nullptr;
    CTagItem* m_device = nullptr;
};

void ShowLevel(benchmark::State& state)
{
    const int count = int(state.range(0)) / g_sizeDivisor;
    const std::string* path = Database(count);
    if (path == nullptr) return state.SkipWithError("database");
    for (auto _ : state) {
        double ours = 0, peak = 0, after = 0, before = 0;
        {
            CSession session(*path);
            if (!session.IsOk()) return state.SkipWithError("window");
            before = StatusMb("VmRSS");
            const auto start = Clock::now();
            if (!session.SelectDevice(count)) return state.SkipWithError("rows");
            ours = Seconds(Clock::now() - start);
            peak = StatusMb("VmHWM");
            std::this_thread::sleep_for(std::chrono::seconds(10));
            after = StatusMb("VmRSS");
        }
        std::uint64_t checksum = 0;
        const auto start = Clock::now();
        const long read = ReadWithSqlite(*path, checksum);
        const double theirs = Seconds(Clock::now() - start);
        benchmark::DoNotOptimize(checksum);
        if (read != count) return state.SkipWithError("sqlite rows");
        state.SetIterationTime(ours);
        state.counters["rows"] = count;
        state.counters["sqlite_ms"] = theirs * 1000;
        state.counters["ratio"] = ours / theirs;
        state.counters["rss_before_mb"] = before;
        state.counters["peak_rss_mb"] = peak;
        state.counters["rss_after_mb"] = after;
        state.counters["load"] = Load();
    }
    state.SetLabel("level: a device's data items, selected in the tree by the Down key");
}
BENCHMARK(ShowLevel)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void DeleteRows(benchmark::State& state)
{
    const int count = int(state.range(0)) / g_sizeDivisor;
    const int deletedRows = 1000 / g_sizeDivisor;
    const std::string* path = Database(count);
    if (path == nullptr) return state.SkipWithError("database");
    for (auto _ : state) {
        double ours = 0;
        std::vector<LONG> ids;
        {
            CSession session(CopyOf(*path, "ours"));
            if (!session.IsOk() || !session.SelectDevice(count)) return state.SkipWithError("window");
            configapp::COPCListView* list = session.List();
            // A click on the first row, then every hundredth row, as a user
            // picks them with Ctrl.
            wxListCtrl& rows = list->GetList();
            wxRect first;
            rows.GetItemRect(0, first);
            wxUIActionSimulator mouse;
            mouse.MouseMove(rows.ClientToScreen(first.GetPosition() + wxSize(20, first.height / 2)));
            mouse.MouseClick();
            Settle();
            for (long row = 0; row < count && long(ids.size()) < deletedRows; row += count / deletedRows) {
                rows.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                LONG id = 0;
                CTagItem* item = session.Doc().GetDatabase().FindItem(DWORD(list->GetRowHandle(row)));
                if (item == nullptr || !item->GetID(id)) return state.SkipWithError("row");
                ids.push_back(id);
            }
            Settle();
            session.Answers().messageAnswers = {wxID_YES};
            const auto start = Clock::now();
            wxUIActionSimulator().Char(WXK_DELETE);
            if (!PumpUntil([&] { return list->GetItemCount() == count - deletedRows; }, std::chrono::minutes(2)))
                return state.SkipWithError("deleted rows");
            ours = Seconds(Clock::now() - start);
        }
        const std::string theirsPath = CopyOf(*path, "sqlite");
        const auto start = Clock::now();
        const long deleted = DeleteWithSqlite(theirsPath, ids);
        const double theirs = Seconds(Clock::now() - start);
        if (deleted != deletedRows) return state.SkipWithError("sqlite deletes");
        state.SetIterationTime(ours);
        state.counters["rows"] = count;
        state.counters["deleted"] = deletedRows;
        state.counters["sqlite_ms"] = theirs * 1000;
        state.counters["ratio"] = ours / theirs;
        state.counters["load"] = Load();
    }
    state.SetLabel("1,000 rows of a device's level selected in the list and deleted by the Delete key");
}
BENCHMARK(DeleteRows)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const test::CTestStateDir stateDir("velmora-listview-bench");
    g_folder = stateDir.Path();
    if (test::IsBenchmarkSmokeRun(argc, argv)) g_sizeDivisor = 100;
    SetRegistryCompanyKey("Veltrix");
    App();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
