// Tagprobe against the runtime service in another process, under the test's
// Xvfb display: the service is registered in a fresh state directory with
// the demonstration database (a device on the Modbus/TCP simulator, an item
// on a simulated signal). The window connects to "Veltrix.VelmoraDA.2" from
// the server list, adds the signal's item by browsing, watches its value
// change in DA 2.0 and in DA 1.0a mode, and reads, refreshes and writes a
// register item, checked at the simulator.
#include <csignal>
#include <condition_variable>
#include <set>
#include <thread>

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "modbus_driver/tests/sim/CModbusSimulator.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "testclient/AddItemDlg.h"
#include "testclient/CMainFrame.h"
#include "testclient/SelectServerDlg.h"
#include "testclient/WriteValueDlg.h"
#include "testclient/document/ClientStrings.h"
#include "testclient/document/IClientUi.h"
#include "testclient/tests/GuiTestSupport.h"

namespace testclient {
namespace {

using gui::Click;
using gui::IsEnabled;
using gui::PumpUntil;
using gui::RunCommand;

constexpr const char* kServiceName = "VelmoraRuntime Service";
constexpr uint16_t kLevelRegister = 1; // holding register 2 of the demonstration device

class TagprobeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string database = m_state.Path() + "/demo.mdb";
        const CRunResult made = RunProgram({DEMO_PROGRAM, "database", database, std::to_string(m_sim.Port())});
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        const CRunResult registered = RunProgram({SERVICE_PROGRAM, "-Service"});
        ASSERT_EQ(registered.exitCode, 0) << registered.out << registered.err;
        const CRunResult started = RunSc({"start", kServiceName});
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
        m_frame = new CMainFrame;
        m_frame->Show();
    }
    void TearDown() override
    {
        if (m_frame) m_frame->Close(true);
        PumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(10));
        RunSc({"stop", kServiceName});
    }

    void Connect(bool useDa10)
    {
        m_gui.ThenAnswer([useDa10](wxDialog& dialog) {
            auto& select = dynamic_cast<SelectServerDlg&>(dialog);
            const int entry = select.Servers()->FindString("Veltrix.VelmoraDA.2");
            ASSERT_NE(entry, wxNOT_FOUND);
            select.Servers()->SetSelection(entry);
            select.UseDa10()->SetValue(useDa10);
            Click(select, wxID_OK);
        });
        RunCommand(*m_frame, ID_OPC_CONNECT);
        ASSERT_TRUE(m_frame->Document().IsConnected());
        EXPECT_EQ(m_frame->Document().IsDa20(), !useDa10);
        EXPECT_TRUE(m_frame->GetTitle().StartsWith("Veltrix.VelmoraDA.2")) << m_frame->GetTitle();
    }

    // Adds an item typed into the Add Item dialog; its row.
    long AddTyped(const char* itemId)
    {
        m_gui.ThenAnswer([itemId](wxDialog& dialog) {
            auto& add = dynamic_cast<AddItemDlg&>(dialog);
            add.ItemName()->ChangeValue(itemId);
            Click(add, wxID_OK);
        });
        RunCommand(*m_frame, ID_OPC_ADDITEM);
        return Row(itemId);
    }

    long Row(const char* itemId) { return m_frame->View().FindItem(-1, itemId); }
    std::string Value(long row) { return m_frame->View().GetItemText(row, 1).utf8_string(); }
    void Select(long row)
    {
        m_frame->View().SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        ASSERT_NE(m_frame->Document().SelectedItem(), 0u);
    }

    // The row's value shows several different texts as the signal moves.
    void WatchChanges(long row)
    {
        std::set<std::string> seen{Value(row)};
        EXPECT_TRUE(PumpUntil([&] {
            seen.insert(Value(row));
            return seen.size() >= 3;
        })) << "values seen: "
            << seen.size();
    }

    void Write(const char* text, bool asynchronous)
    {
        m_gui.ThenAnswer([text, asynchronous](wxDialog& dialog) {
            auto& write = dynamic_cast<WriteValueDlg&>(dialog);
            write.Value()->ChangeValue(text);
            write.Asynchronous()->SetValue(asynchronous);
            Click(write, wxID_OK);
        });
        RunCommand(*m_frame, ID_OPC_WRITEVALUE);
    }

    // Runs what is waiting now.
    static void Settle()
    {
        for (int round = 0; round < 5; ++round) {
            wxTheApp->ProcessPendingEvents();
            wxGUIEventLoop loop;
            wxEventLoopActivator active(&loop);
            while (loop.Pending()) loop.Dispatch();
            wxTheApp->ProcessIdle();
        }
    }
    // Chooses an entry of the OPC menu by keys as a user does: F10 opens
    // the menu bar, Right the OPC menu, Up goes round to the entries from
    // the last, Return chooses.
    void ChooseFromOpcMenu(int fromLast)
    {
        m_frame->Raise();
        Settle();
        wxUIActionSimulator keys;
        keys.Char(WXK_F10);
        Settle();
        keys.Char(WXK_RIGHT);
        Settle();
        for (int step = 0; step < fromLast; ++step) {
            keys.Char(WXK_UP);
            Settle();
        }
        keys.Char(WXK_RETURN);
        Settle();
    }
    std::string StatusLine() { return m_frame->GetStatusBar()->GetStatusText().utf8_string(); }
    std::vector<std::string> Captions()
    {
        std::vector<std::string> captions;
        for (const auto& [text, caption] : m_gui.messages) captions.push_back(caption);
        return captions;
    }

    // Read, refresh and both writes on the register item.
    void ReadRefreshWrite()
    {
        const long level = AddTyped("Demo.Level");
        ASSERT_GE(level, 0);
        Select(level);
        m_sim.SetHoldingRegister(kLevelRegister, 321);
        RunCommand(*m_frame, ID_OPC_READITEM);
        EXPECT_TRUE(PumpUntil([&] { return Value(level) == "321"; })) << Value(level);
        m_sim.SetHoldingRegister(kLevelRegister, 654);
        RunCommand(*m_frame, ID_OPC_REFRESH);
        EXPECT_TRUE(PumpUntil([&] { return Value(level) == "654"; })) << Value(level);

        Write("1234", false);
        EXPECT_EQ(m_sim.GetHoldingRegister(kLevelRegister), 1234);
        Write("4321", true);
        EXPECT_TRUE(PumpUntil([&] { return m_sim.GetHoldingRegister(kLevelRegister) == 4321; }));
        Write("abc", false); // no number: nothing is sent
        ASSERT_EQ(m_gui.messages.size(), 1u);
        EXPECT_EQ(m_gui.messages[0].second, "VariantChangeType");
        m_gui.messages.clear();
        EXPECT_EQ(m_sim.GetHoldingRegister(kLevelRegister), 4321);
    }

    // The display first: wx needs it, and it must not be one of the state
    // directory's processes.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    CServiceTestDir m_state;
    gui::CGuiSession m_gui;
    modbussim::CModbusSimulator m_sim;
    CMainFrame* m_frame = nullptr;
};

TEST_F(TagprobeEndToEnd, ConnectBrowseWatchReadRefreshWriteInBothModes)
{
    EXPECT_TRUE(IsEnabled(*m_frame, ID_OPC_CONNECT));
    EXPECT_FALSE(IsEnabled(*m_frame, ID_OPC_ADDITEM));
    Connect(false);
    EXPECT_FALSE(IsEnabled(*m_frame, ID_OPC_CONNECT));
    EXPECT_FALSE(IsEnabled(*m_frame, ID_OPC_READITEM)); // nothing selected yet

    // The signal's item, found by browsing.
    m_gui.ThenAnswer([](wxDialog& dialog) {
        auto& add = dynamic_cast<AddItemDlg&>(dialog);
        wxTreeCtrl& tree = *add.Branches();
        wxTreeItemIdValue cookie;
        wxTreeItemId device = tree.GetFirstChild(tree.GetRootItem(), cookie);
        while (device.IsOk() && tree.GetItemText(device) != "Demo")
            device = tree.GetNextChild(tree.GetRootItem(), cookie);
        ASSERT_TRUE(device.IsOk());
        tree.SelectItem(device);
        const int leaf = add.Leaves()->FindString("Wave");
        ASSERT_NE(leaf, wxNOT_FOUND);
        add.Leaves()->SetSelection(leaf);
        wxCommandEvent chosen(wxEVT_LISTBOX, add.Leaves()->GetId());
        chosen.SetEventObject(add.Leaves());
        chosen.SetInt(leaf);
        add.Leaves()->GetEventHandler()->ProcessEvent(chosen);
        EXPECT_EQ(add.ItemName()->GetValue(), "Demo.Wave");
        Click(add, wxID_OK);
    });
    RunCommand(*m_frame, ID_OPC_ADDITEM);
    const long wave = Row("Demo.Wave");
    ASSERT_GE(wave, 0);
    WatchChanges(wave);
    ReadRefreshWrite();
    EXPECT_TRUE(m_gui.messages.empty());
    EXPECT_TRUE(gui::SaveScreenshot(*m_frame, ::test::TestArtifactPath("tagprobe-da20.png")));

    RunCommand(*m_frame, ID_OPC_DISCONNECT);
    EXPECT_EQ(m_frame->View().GetItemCount(), 0);
    EXPECT_TRUE(IsEnabled(*m_frame, ID_OPC_CONNECT));
    EXPECT_FALSE(IsEnabled(*m_frame, ID_OPC_DISCONNECT));

    Connect(true);
    const long streamed = AddTyped("Demo.Wave");
    ASSERT_GE(streamed, 0);
    WatchChanges(streamed);
    ReadRefreshWrite();
    EXPECT_TRUE(m_gui.messages.empty());
    EXPECT_TRUE(gui::SaveScreenshot(*m_frame, ::test::TestArtifactPath("tagprobe-da10.png")));
    for (const auto& [text, caption] : m_gui.messages) ADD_FAILURE() << caption << ": " << text;
}

// Write Value to Item by keys alone: chosen from the OPC menu, the value
// typed as the dialog opens (the keyboard is in its value box) and Return
// for OK write the device. An empty and an unparsable value each get a
// message that says what to type, and nothing is written.
TEST_F(TagprobeEndToEnd, WriteByKeysAloneWritesTheDevice)
{
    Connect(false);
    const long level = AddTyped("Demo.Level");
    ASSERT_GE(level, 0);
    Select(level);
    m_sim.SetHoldingRegister(kLevelRegister, 5);
    ASSERT_TRUE(PumpUntil([&] { return Value(level) == "5"; })) << Value(level);

    const auto writeByKeys = [&](const std::string& text, const char* screenshot) {
        bool opened = false;
        wxWeakRef<wxDialog> shown;
        m_gui.ThenAnswerByInput([&](wxDialog& dialog) {
            opened = true;
            shown = &dialog;
            auto& write = dynamic_cast<WriteValueDlg&>(dialog);
            // Keys go where the X server gives the keyboard: the test's
            // display has no window manager to give it to a new window.
            ASSERT_TRUE(PumpUntil([&] { return write.IsShownOnScreen(); }, std::chrono::seconds(20)));
            write.Raise();
            ASSERT_TRUE(PumpUntil([&] { return write.IsActive(); }, std::chrono::seconds(20)));
            EXPECT_EQ(wxWindow::FindFocus(), write.Value());
            wxUIActionSimulator keys;
            if (!text.empty()) keys.Text(text.c_str());
            EXPECT_TRUE(PumpUntil([&] { return write.Value()->GetValue() == text; }, std::chrono::seconds(10)));
            if (screenshot) { EXPECT_TRUE(gui::SaveScreenshot(write, ::test::TestArtifactPath(screenshot))); }
            keys.Char(WXK_RETURN);
        });
        ChooseFromOpcMenu(3); // Write Value to Item...
        // The command has run to its end once its dialog is gone.
        EXPECT_TRUE(PumpUntil([&] { return opened && !shown; }, std::chrono::seconds(60)));
    };
    writeByKeys("777", "tagprobe-write-value.png");
    EXPECT_TRUE(PumpUntil([&] { return m_sim.GetHoldingRegister(kLevelRegister) == 777; }));
    for (const auto& [text, caption] : m_gui.messages) ADD_FAILURE() << caption << ": " << text;

    const std::string hint = "Type a whole number from -32768 to 32767 (the item's type is Short).";
    const struct {
        const char* typed;
        std::string message;
    } cases[] = {
        {"", "No value was typed.\n" + hint},
        {"abc", ErrorText(DISP_E_TYPEMISMATCH) + "\n" + hint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        m_gui.messages.clear();
        writeByKeys(c.typed, nullptr);
        EXPECT_EQ(m_gui.messages, (std::vector<std::pair<std::string, std::string>>{{c.message, "VariantChangeType"}}));
    }
    EXPECT_EQ(m_sim.GetHoldingRegister(kLevelRegister), 777);
}

// The runtime dies under a connected Tagprobe: Read Item and Refresh,
// chosen from the OPC menu by keys, each report what failed instead of
// returning without a word.
TEST_F(TagprobeEndToEnd, ReadAndRefreshReportTheirFailureOnceTheServerIsGone)
{
    Connect(false);
    const long level = AddTyped("Demo.Level");
    ASSERT_GE(level, 0);
    Select(level);
    ASSERT_TRUE(m_gui.messages.empty());
    const pid_t runtime = FindProgramProcess(SERVICE_PROGRAM, m_state.Path());
    ASSERT_GT(runtime, 0);
    ASSERT_EQ(kill(runtime, SIGKILL), 0);
    ASSERT_TRUE(WaitForExit(runtime, 20000));

    ChooseFromOpcMenu(1); // Refresh
    EXPECT_TRUE(PumpUntil([&] { return !m_gui.messages.empty(); }));
    EXPECT_EQ(Captions(), std::vector<std::string>{"IOPCAsyncIO2"});
    m_gui.messages.clear();
    ChooseFromOpcMenu(2); // Read Item
    EXPECT_TRUE(PumpUntil([&] { return m_gui.messages.size() >= 2; }));
    EXPECT_EQ(Captions(), (std::vector<std::string>{"IOPCSyncIO::Read", "IOPCAsyncIO2"}));
    for (const auto& [text, caption] : m_gui.messages) EXPECT_FALSE(text.empty()) << caption;
}

// The runtime dies under a connected Tagprobe with an item on screen: with
// no command run, the item's value turns "Bad" and the status line says the
// server is gone.
TEST_F(TagprobeEndToEnd, AGoneServerShowsAsGoneWithoutACommand)
{
    Connect(false);
    const long level = AddTyped("Demo.Level");
    ASSERT_GE(level, 0);
    m_sim.SetHoldingRegister(kLevelRegister, 321);
    ASSERT_TRUE(PumpUntil([&] { return Value(level) == "321"; })) << Value(level);
    EXPECT_EQ(StatusLine(), "");
    const pid_t runtime = FindProgramProcess(SERVICE_PROGRAM, m_state.Path());
    ASSERT_GT(runtime, 0);
    ASSERT_EQ(kill(runtime, SIGKILL), 0);
    ASSERT_TRUE(WaitForExit(runtime, 20000));
    EXPECT_TRUE(PumpUntil([&] { return Value(level) == "Bad" && StatusLine() == kServerGone; }))
        << Value(level) << " / " << StatusLine();
    EXPECT_TRUE(m_gui.messages.empty());
    EXPECT_TRUE(gui::SaveScreenshot(*m_frame, ::test::TestArtifactPath("tagprobe-server-gone.png")));
    // Disconnecting clears the line.
    RunCommand(*m_frame, ID_OPC_DISCONNECT);
    EXPECT_EQ(StatusLine(), "");
}

// The runtime hangs (stopped by a signal) under a connected Tagprobe: Read
// Item, chosen from the OPC menu by keys, ends with the time-out's message
// for each call instead of holding the window as long as the runtime
// hangs; once the runtime runs again, the same command reads the item.
TEST_F(TagprobeEndToEnd, CallsToAHungServerEndWithATimeOutAndWorkOnceItRuns)
{
    Connect(false);
    const long level = AddTyped("Demo.Level");
    ASSERT_GE(level, 0);
    Select(level);
    const pid_t runtime = FindProgramProcess(SERVICE_PROGRAM, m_state.Path());
    ASSERT_GT(runtime, 0);
    // Stopped until resumed, or a minute later should the window never come back.
    struct CHung {
        explicit CHung(pid_t pid) : pid(pid)
        {
            kill(pid, SIGSTOP);
            safety = std::jthread([this](std::stop_token stop) {
                std::mutex lock;
                std::unique_lock held(lock);
                std::condition_variable_any().wait_for(held, stop, std::chrono::minutes(1), [] { return false; });
                kill(this->pid, SIGCONT);
            });
        }
        void Resume()
        {
            safety.request_stop();
            safety.join();
        }
        ~CHung()
        {
            if (safety.joinable()) Resume();
        }
        pid_t pid;
        std::jthread safety;
    } hung(runtime);

    ChooseFromOpcMenu(2); // Read Item
    ASSERT_TRUE(PumpUntil([&] { return m_gui.messages.size() >= 2; })) << m_gui.messages.size();
    for (const auto& [text, caption] : m_gui.messages) EXPECT_EQ(text, ErrorText(RPC_E_TIMEOUT)) << caption;
    EXPECT_NE(StatusLine(), kServerGone); // hung, not gone
    EXPECT_TRUE(gui::SaveScreenshot(*m_frame, ::test::TestArtifactPath("tagprobe-server-hung.png")));

    hung.Resume();
    m_gui.messages.clear();
    m_sim.SetHoldingRegister(kLevelRegister, 555);
    ChooseFromOpcMenu(2);
    EXPECT_TRUE(PumpUntil([&] { return Value(level) == "555"; })) << Value(level);
    for (const auto& [text, caption] : m_gui.messages) ADD_FAILURE() << caption << ": " << text;
}

} // namespace
} // namespace testclient
