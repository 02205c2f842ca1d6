// Copy, cut and paste between two configurators on one display: this one
// and ClipboardPeer, a second process with its own database. While the peer
// runs, this process serves its requests from its event loop. The last
// tests show the peer's window and press the keys with xdotool, as a user
// does, and read the peer's database with SQL.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "configurator/document/COPCDocument.h"
#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/views/forms/CTagView.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/sqlite/CSqliteDb.h"
#include "platform/sqlite/CSqliteStatement.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        m_path = m_dir.File("plant.mdb");
        m_otherPath = m_dir.File("other.mdb");
        configdbtest::WriteTemplate(m_path);
        configdbtest::WriteTemplate(m_otherPath);
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
    }
    void TearDown() override
    {
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
    }
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }

    configdb::CTagLevel* AddressSpace() { return test::AddressSpace(Doc()); }
    configdb::CTagItem* AddDevice(const char* name) { return test::AddDevice(Doc(), name); }
    bool HasDevice(const char* name)
    {
        configdb::CTagLevel* space = AddressSpace();
        for (const auto* list : {&space->GetItems(), &space->GetLevels()})
            for (const auto& child : *list)
                if (child->GetName() == name) return true;
        return false;
    }

    // The names of the children of the device of that name.
    std::vector<std::string> ChildNames(const char* device)
    {
        std::vector<std::string> names;
        for (const auto& child : AddressSpace()->GetLevels()) {
            configdb::CTagLevel* level = child->AsLevel();
            if (child->GetName() != device || level == nullptr || !Doc().LoadLevelChildren(level)) continue;
            for (const auto* list : {&level->GetItems(), &level->GetLevels()})
                for (const auto& grandchild : *list) names.push_back(grandchild->GetName());
        }
        return names;
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The keys pressed in the window whose title starts so.
    int PressKeys(const std::string& title, const std::string& keys)
    {
        return test::WaitForProgram(test::SpawnProgram(XDOTOOL,
                                                       {"search", "--sync", "--onlyvisible", "--name", "^" + title,
                                                        "windowfocus", "--sync", "%1", "key", "--delay", "100", keys},
                                                       m_dir.File("xdotool.out")));
    }

    // Runs the peer with these arguments; its exit status and what it
    // printed.
    struct CPeerRun {
        int status = -1;
        std::string output;
    };
    CPeerRun RunPeer(const std::vector<std::string>& args)
    {
        const std::string outputPath = m_dir.File("peer.out");
        CPeerRun run;
        run.status = test::WaitForProgram(test::SpawnProgram(CLIPBOARD_PEER, args, outputPath));
        run.output = ReadFile(outputPath);
        return run;
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    test::CDialogAnswers m_answers;
    std::string m_path;
    std::string m_otherPath;
};

TEST_F(Clipboard, ACopiedDevicePastesInAnotherProcess)
{
    configdb::CTagItem* device = AddDevice("Boiler");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Doc().CopyToClipboard(device, false));

    const CPeerRun run = RunPeer({"paste", m_otherPath});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Boiler\n"), std::string::npos) << run.output;
    EXPECT_TRUE(HasDevice("Boiler"));
    EXPECT_FALSE(device->IsCut());
}

TEST_F(Clipboard, ACutDeletesOnlyWhenAPasteCompletes)
{
    configdb::CTagItem* device = AddDevice("Boiler");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Doc().CopyToClipboard(device, true));
    EXPECT_TRUE(device->IsCut());

    // A clipboard manager reads every target: nothing changes.
    const CPeerRun manager = RunPeer({"read-all"});
    EXPECT_EQ(manager.status, 0);
    EXPECT_EQ(manager.output, "2\n"); // the descriptor and the data; the notification renders nothing
    EXPECT_TRUE(HasDevice("Boiler"));
    EXPECT_TRUE(device->IsCut());

    // The paste in the other process deletes the source, in one batch.
    configdoctest::CRecordingView hints(Doc());
    const CPeerRun run = RunPeer({"paste", m_otherPath});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Boiler\n"), std::string::npos) << run.output;
    EXPECT_FALSE(HasDevice("Boiler"));
    EXPECT_EQ(hints.Count(configdoc::EUpdateHint::BatchBegins), 1);
    EXPECT_EQ(hints.Count(configdoc::EUpdateHint::BatchEnds), 1);
    EXPECT_TRUE(m_answers.messages.empty());
}

TEST_F(Clipboard, ACutPastedInThisProcessMovesOnce)
{
    constexpr UINT kFolderType = 40502;
    configdb::CTagItem* a = AddDevice("A");
    configdb::CTagItem* b = AddDevice("B");
    ASSERT_TRUE(a && b);
    configdb::CTagItem* folder = Doc().InsertItem(a, kFolderType);
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(Doc().SetItemName(folder, "F"));
    ASSERT_TRUE(Doc().SaveItem(folder));
    ASSERT_TRUE(Doc().CopyToClipboard(folder, true));
    {
        configdoctest::CRecordingView hints(Doc());
        ASSERT_TRUE(Doc().CanPaste(b));
        EXPECT_TRUE(Doc().PasteItems(b));
        test::Settle();
        EXPECT_EQ(hints.Count(configdoc::EUpdateHint::BatchBegins), 1);
        EXPECT_EQ(hints.Count(configdoc::EUpdateHint::BatchEnds), 1);
        EXPECT_TRUE(m_answers.messages.empty());
    }

    // The database as stored: the folder lives under B only.
    TearDown();
    ASSERT_TRUE(test::App().InitInstance({m_path}));
    test::Settle();
    EXPECT_EQ(ChildNames("A"), std::vector<std::string>{});
    EXPECT_EQ(ChildNames("B"), std::vector<std::string>{"F"});
}

TEST_F(Clipboard, ACopyAfterACutOnlyClearsTheMarks)
{
    configdb::CTagItem* cut = AddDevice("Boiler");
    configdb::CTagItem* copied = AddDevice("Pump");
    ASSERT_TRUE(cut && copied);
    ASSERT_TRUE(Doc().CopyToClipboard(cut, true));
    ASSERT_TRUE(Doc().CopyToClipboard(copied, false));
    EXPECT_FALSE(cut->IsCut());

    const CPeerRun run = RunPeer({"paste", m_otherPath});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Pump\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Boiler\n"), std::string::npos) << run.output;
    EXPECT_TRUE(HasDevice("Boiler"));
    EXPECT_TRUE(HasDevice("Pump"));
}

// ---- Two windows, keys pressed with xdotool ----

class ClipboardKeys : public Clipboard {
protected:
    void SetUp() override
    {
        Clipboard::SetUp();
        // The second database first: a device and the conversion "Scale",
        // so that IDs there differ from those here.
        test::App().ShutDown();
        ASSERT_TRUE(test::App().InitInstance({m_otherPath}));
        ASSERT_NE(AddDevice("Pump"), nullptr);
        ASSERT_NE(Add(Conversions(), kConversion, "Scale"), nullptr);
        test::App().ShutDown();
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
        // Here: a device with a folder holding a data item that uses "Scale".
        Add(Conversions(), kConversion, "Spare");
        configdb::CTagItem* scale = Add(Conversions(), kConversion, "Scale");
        m_device = AddDevice("Boiler");
        configdb::CTagItem* folder = Add(m_device, kFolder, "F");
        configdb::CTagItem* item = Add(folder, kDataItem, "X");
        ASSERT_TRUE(scale && m_device && folder && item);
        LONG scaleId = 0;
        ASSERT_TRUE(scale->GetID(scaleId));
        ASSERT_TRUE(Doc().BeginEditItem(item));
        ASSERT_TRUE(Doc().SetItemValue(item, "Conversion", CComVariant(int(scaleId)), true));
        ASSERT_TRUE(Doc().SaveItem(item));
        ASSERT_TRUE(m_device->GetID(m_deviceId));
        ASSERT_NE(scaleId, Query(m_otherPath, "SELECT ID FROM Conversions WHERE Name = 'Scale'"));
        // Clear of the peer's window, which starts at x = 640.
        test::App().GetMainFrame()->SetSize(40, 50, 590, 480);
        StartWindow();
        SelectDevice();
    }
    void TearDown() override
    {
        StopWindow();
        Clipboard::TearDown();
    }

    static constexpr UINT kDataItem = 203;
    static constexpr UINT kFolder = 40502;
    static constexpr UINT kConversion = 40503;
    configdb::CTagItem* Add(configdb::CTagItem* parent, UINT type, const char* name)
    {
        configdb::CTagItem* item = parent ? Doc().InsertItem(parent, type) : nullptr;
        if (item == nullptr) return nullptr;
        EXPECT_TRUE(Doc().SetItemName(item, name));
        EXPECT_TRUE(Doc().SaveItem(item));
        return item;
    }
    configdb::CTagLevel* Conversions()
    {
        configdb::CRootLevel* root = Doc().GetRootLevel();
        if (!root || !Doc().LoadLevelChildren(root)) return nullptr;
        for (const auto& level : root->GetLevels())
            if (level->GetTable()->GetOwnName() == "ConversionsRoot")
                return Doc().LoadLevelChildren(level->AsLevel()) ? level->AsLevel() : nullptr;
        return nullptr;
    }

    // The first column of the first row; -1 without a row.
    static long long Query(const std::string& path, const std::string& sql)
    {
        sqlite::CSqliteDb db;
        if (db.Open(path, SQLITE_OPEN_READONLY, 5000) != SQLITE_OK) return -2;
        sqlite::CSqliteStatement statement;
        if (statement.Prepare(db.Handle(), sql) != SQLITE_OK) return -3;
        return sqlite3_step(statement.Handle()) == SQLITE_ROW ? sqlite3_column_int64(statement.Handle(), 0) : -1;
    }
    // How many of the pasted device's rows the second database holds.
    long long PastedRows()
    {
        return Query(m_otherPath,
                     "SELECT (SELECT count(*) FROM Devices d WHERE d.Name = 'Boiler')"
                     " + (SELECT count(*) FROM Folders f JOIN Devices d ON f.ParentID = d.ID WHERE d.Name = 'Boiler')"
                     " + (SELECT count(*) FROM DataItems i JOIN Folders f ON i.ParentID = f.ID"
                     "    JOIN Devices d ON f.ParentID = d.ID WHERE d.Name = 'Boiler' AND i.Name = 'X')");
    }

    // The peer's window on the second database, its address space selected.
    void StartWindow()
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        m_windowOutput = m_dir.File("window.out");
        m_window = test::SpawnProgram(CLIPBOARD_PEER, {"window", m_otherPath}, m_windowOutput, fds[0]);
        close(fds[0]);
        m_windowInput = fds[1];
        ASSERT_TRUE(test::PumpUntil([&] { return ReadFile(m_windowOutput).find("ready") != std::string::npos; },
                                    std::chrono::seconds(30)));
    }
    // Ends the peer's standard input: it leaves its loop and ends; its exit
    // status.
    int StopWindow()
    {
        if (m_window <= 0) return -1;
        close(m_windowInput);
        const int status = test::WaitForProgram(m_window);
        m_window = 0;
        return status;
    }
    // The peer's selected node on the screen, from its "ready" line.
    wxPoint PeerNode()
    {
        wxPoint at;
        std::sscanf(ReadFile(m_windowOutput).c_str(), "ready %d %d", &at.x, &at.y);
        return at;
    }
    // The device selected in this window's tree, the tree focused.
    void SelectDevice()
    {
        auto* tree = dynamic_cast<COPCTreeView*>(test::App().GetMainFrame()->GetTreeView());
        ASSERT_NE(tree, nullptr);
        tree->SelectItemByHandle(m_device->GetHandle());
        ASSERT_TRUE(Doc().SetCurrentItem(m_device->GetHandle(), nullptr));
        test::App().GetMainFrame()->SetActiveView(tree); // as a click in it does
        test::Settle();
    }

    configdb::CTagItem* m_device = nullptr;
    LONG m_deviceId = 0;
    pid_t m_window = 0;
    int m_windowInput = -1;
    std::string m_windowOutput;
};

TEST_F(ClipboardKeys, CtrlCHereAndCtrlVThereMakeNewRowsWithReferencesByName)
{
    ASSERT_EQ(PressKeys("plant", "ctrl+c"), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return Doc().CanPaste(AddressSpace()); }, std::chrono::seconds(10)));
    ASSERT_EQ(PressKeys("other", "ctrl+v"), 0);
    EXPECT_TRUE(test::PumpUntil([&] { return PastedRows() == 3; }, std::chrono::seconds(20))) << PastedRows();
    EXPECT_EQ(StopWindow(), 0);
    EXPECT_NE(ReadFile(m_windowOutput).find("Boiler\n"), std::string::npos) << ReadFile(m_windowOutput);

    const long long newId = Query(m_otherPath, "SELECT ID FROM Devices WHERE Name = 'Boiler'");
    EXPECT_GT(newId, 0);
    EXPECT_NE(newId, m_deviceId);
    // The data item's conversion is the one of that name there.
    EXPECT_EQ(Query(m_otherPath, "SELECT Conversion FROM DataItems WHERE Name = 'X'"),
              Query(m_otherPath, "SELECT ID FROM Conversions WHERE Name = 'Scale'"));
    EXPECT_TRUE(HasDevice("Boiler"));
    EXPECT_FALSE(m_device->IsCut());
}

TEST_F(ClipboardKeys, ADragByPointerToTheOtherTreeMovesTheDevice)
{
    SelectDevice();
    CItemTreeCtrl& tree = dynamic_cast<COPCTreeView*>(test::App().GetMainFrame()->GetTreeView())->GetTree();
    wxRect rect;
    ASSERT_TRUE(tree.GetBoundingRect(tree.GetSelection(), rect, true));
    const wxPoint from = tree.ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
    // The release only once the peer showed its node as the drop target:
    // a release before the window under the pointer answered the drag
    // drops nothing.
    const auto peerOver = [&] { return ReadFile(m_windowOutput).find("\nover\n") != std::string::npos; };
    const auto waitForPeer = [&] { EXPECT_TRUE(test::PumpUntil(peerOver, std::chrono::seconds(20))); };
    ASSERT_EQ(test::DragByPointer(XDOTOOL, from, PeerNode(), false, 1, waitForPeer), 0);
    EXPECT_TRUE(test::PumpUntil([&] { return PastedRows() == 3; }, std::chrono::seconds(20))) << PastedRows();
    EXPECT_TRUE(test::PumpUntil([&] { return !HasDevice("Boiler"); }, std::chrono::seconds(20)));
    EXPECT_EQ(StopWindow(), 0);
}

TEST_F(ClipboardKeys, CtrlXHereGoesOnlyOnceThePasteThereStoredEveryRow)
{
    // The rows the second database holds when the source's removal begins.
    struct CAtRemoval final : configdoc::IDocumentView {
        CAtRemoval(configdoc::COPCDocument& document, std::function<long long()> count)
            : m_document(document), m_count(std::move(count))
        {
            document.AddView(this);
        }
        ~CAtRemoval() override { m_document.RemoveView(this); }
        void OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, configdb::CTagItem*,
                      const configdoc::CDAColVisChanged*) override
        {
            if (hint == configdoc::EUpdateHint::Removed && rows < 0) rows = m_count();
        }
        configdoc::EViewKind GetViewKind() const override { return configdoc::EViewKind::Other; }
        long long rows = -1;
        configdoc::COPCDocument& m_document;
        std::function<long long()> m_count;
    } atRemoval(Doc(), [&] { return PastedRows(); });

    CMainFrame& frame = *test::App().GetMainFrame();
    ASSERT_NE(dynamic_cast<CTagView*>(frame.GetFormView()), nullptr); // the device's form
    ASSERT_EQ(PressKeys("plant", "ctrl+x"), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return m_device->IsCut(); }, std::chrono::seconds(10)));
    EXPECT_EQ(atRemoval.rows, -1);
    ASSERT_EQ(PressKeys("other", "ctrl+v"), 0);
    EXPECT_TRUE(test::PumpUntil([&] { return !HasDevice("Boiler"); }, std::chrono::seconds(20)));
    EXPECT_EQ(atRemoval.rows, 3);
    // The device's form went with it: its parent is shown.
    test::Settle();
    EXPECT_EQ(Doc().GetCurrentItem(), AddressSpace()->GetHandle());
    auto* form = dynamic_cast<CTagView*>(frame.GetFormView());
    EXPECT_TRUE(form == nullptr || form->GetItem() != nullptr);
    EXPECT_EQ(StopWindow(), 0);
    EXPECT_EQ(PastedRows(), 3);
    EXPECT_EQ(Query(m_path, "SELECT count(*) FROM Devices WHERE Name = 'Boiler'"), 0);
    EXPECT_TRUE(m_answers.messages.empty());
}

// ---- An idle window ----

// The peer's window left alone, a level of many items shown in its list,
// while this process owns the clipboard: what the window's idle passes
// cost it. Every pass asks for the Paste state, the list's command states
// and its selected count; the answers must come from what the window
// already knows, not from a walk of the rows, this process or the X
// server. The share is printed and recorded; the bound is loose, so that
// only a pass that grows with the level (a share of tens of percent)
// fails it on a busy machine.
class IdleWindow : public Clipboard {
protected:
    // A device with this many data items in the peer's database, all
    // shown in its list.
    static constexpr int kItems = 100000;

    void FillOtherDatabase()
    {
        sqlite::CSqliteDb db;
        ASSERT_EQ(db.Open(m_otherPath, SQLITE_OPEN_READWRITE, 5000), SQLITE_OK);
        const std::string sql =
            "INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (5, 1, 'Big', 1);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kItems) +
            ")"
            " INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence) SELECT 1000 + i, 5, 'Item' || i, i FROM n;";
        ASSERT_EQ(sqlite3_exec(db.Handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The processor time a process used so far, in seconds.
    static double ProcessorSeconds(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the command's name, which ends with ")".
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) user = std::stoull(field);
            if (index == 15) {
                system = std::stoull(field);
                break;
            }
        }
        return double(user + system) / double(sysconf(_SC_CLK_TCK));
    }

    // Runs the peer on the level, with its list focused and every row
    // selected by Ctrl+A when asked, and measures five seconds of it left
    // alone; the share of a core it used.
    double IdleShare(bool allSelected)
    {
        FillOtherDatabase();
        configdb::CTagItem* device = AddDevice("Boiler");
        EXPECT_NE(device, nullptr);
        EXPECT_TRUE(device && Doc().CopyToClipboard(device, false));

        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const std::string output = m_dir.File("idle.out");
        std::vector<std::string> arguments{"idle", m_otherPath};
        if (allSelected) arguments.push_back("list");
        const pid_t peer = test::SpawnProgram(CLIPBOARD_PEER, arguments, output, fds[0]);
        close(fds[0]);
        double share = -1;
        // The peer sees the device copied here as something it could
        // paste (into its address space; its level shown takes no device).
        if (test::PumpUntil([&] { return ReadFile(output).find("ready") != std::string::npos; },
                            std::chrono::seconds(120)) &&
            ReadFile(output).find("ready " + std::to_string(kItems) + " paste") != std::string::npos &&
            (!allSelected ||
             (PressKeys("other", "ctrl+a") == 0 &&
              test::PumpUntil(
                  [&] { return ReadFile(output).find("selected " + std::to_string(kItems)) != std::string::npos; },
                  std::chrono::seconds(30))))) {
            // Five seconds of this process serving the clipboard, the peer idle.
            using Clock = std::chrono::steady_clock;
            const double before = ProcessorSeconds(peer);
            const Clock::time_point start = Clock::now();
            test::PumpUntil([&] { return Clock::now() - start >= std::chrono::seconds(5); }, std::chrono::seconds(10));
            share = (ProcessorSeconds(peer) - before) / std::chrono::duration<double>(Clock::now() - start).count();
        }
        EXPECT_GE(share, 0) << ReadFile(output);
        close(fds[1]);
        EXPECT_EQ(test::WaitForProgram(peer), 0);
        return share;
    }
    void Report(const char* name, double share)
    {
        std::printf("idle window with %d items shown%s: %.2f%% of a core\n", kItems, name, 100 * share);
        RecordProperty("idle_cpu_percent", std::to_string(100 * share));
    }
};

TEST_F(IdleWindow, UsesAlmostNoProcessorWhileAnotherOwnsTheClipboard)
{
    const double share = IdleShare(false);
    Report("", share);
    EXPECT_LT(share, 0.2);
}

TEST_F(IdleWindow, UsesAlmostNoProcessorWithEveryRowSelected)
{
    const double share = IdleShare(true);
    Report(", all selected", share);
    EXPECT_LT(share, 0.2);
}

} // namespace
} // namespace configapp
