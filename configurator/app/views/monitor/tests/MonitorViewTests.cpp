// The monitor pane as a user meets it: the configurator's main window under
// the test's display, the runtime's DA server started by COM in the test's
// state directory, a device on the Modbus/TCP simulator in this process.
// F12 makes the database active and opens the pane; the device's values
// change on screen; check boxes, selection clicks and a refused add; F12
// closes the pane again. Rows show their items' pictures and are selected
// by hovering.
#include <csignal>

#include <wx/listctrl.h>
#include <wx/window.h>
#include <wx/renderer.h>
#include <wx/uiaction.h>

#include "CModbusSimulator.h"
#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/views/monitor/COPCMonitorView.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "configurator/monitor/COPCServerConnect.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

constexpr UINT kDeviceType = 201;
constexpr UINT kDataItemType = 203;
constexpr UINT kFolderType = 40502;

// What went to the group through the real connection; an add can be refused.
struct CGroupCalls {
    std::vector<std::vector<DWORD>> adds;
    std::vector<std::vector<DWORD>> removals;
    bool refuseAdds = false;
};

class CCountingConnection final : public configdoc::IMonitorConnection {
public:
    CCountingConnection(CGroupCalls& calls, configmonitor::CConnectOptions options)
        : m_calls(calls), m_inner(std::make_unique<configmonitor::COPCServerConnect>(options))
    {
    }
    bool Connect(const configdoc::SERVER_IDENT& server) override { return m_inner->Connect(server); }
    void Disconnect() override { m_inner->Disconnect(); }
    bool AddItems(const std::vector<configdb::CTagItem*>& items) override
    {
        std::vector<DWORD> handles;
        for (auto* item : items) handles.push_back(item->GetHandle());
        m_calls.adds.push_back(handles);
        return !m_calls.refuseAdds && m_inner->AddItems(items);
    }
    bool RemoveItems(const std::vector<DWORD>& handles) override
    {
        m_calls.removals.push_back(handles);
        return m_inner->RemoveItems(handles);
    }
    bool ResolveItemID(configdb::CTagItem* item, configdoc::COPCDocument& document, std::string& itemId) override
    {
        return m_inner->ResolveItemID(item, document, itemId);
    }
    bool GetUpdate(DWORD handle, configdoc::CMonitorUpdate& update) override
    {
        return m_inner->GetUpdate(handle, update);
    }
    bool GetOldestUpdate(configdoc::CMonitorUpdate& update) override { return m_inner->GetOldestUpdate(update); }
    bool IsLost() const override { return m_inner->IsLost(); }

private:
    CGroupCalls& m_calls;
    std::unique_ptr<configdoc::IMonitorConnection> m_inner;
};

class MonitorView : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
        ASSERT_EQ(::RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode, 0);
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
        m_frame = test::App().GetMainFrame();
        ASSERT_NE(m_frame, nullptr);
        m_frame->SetSize(40, 40, 900, 600);
        Doc().SetMonitorConnectionFactory([this] { return std::make_unique<CCountingConnection>(m_calls, m_options); });
    }
    void TearDown() override
    {
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
        m_state.EndProcesses();
    }
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }

    struct CColumn {
        const char* name;
        CComVariant value;
    };
    configdb::CTagItem* Insert(configdb::CTagItem* parent, UINT type, std::initializer_list<CColumn> columns)
    {
        configdb::CTagItem* item = parent ? Doc().InsertItem(parent, type) : nullptr;
        if (item == nullptr) return nullptr;
        for (const CColumn& column : columns)
            if (!Doc().SetItemValue(item, column.name, column.value, true)) return nullptr;
        return Doc().SaveItem(item) ? item : nullptr;
    }
    // A data item on holding register `address` (counted from 1).
    configdb::CTagItem* AddRegister(configdb::CTagItem* device, const char* name, LONG address, bool monitored)
    {
        return Insert(device, kDataItemType,
                      {{"Name", CComVariant(name)},
                       {"LocationType", CComVariant(4)},
                       {"StartingAddress", CComVariant(address)},
                       {"ModbusType", CComVariant(7)},
                       {"UseConversion", CComVariant(false)},
                       {"Monitor", CComVariant(LONG(monitored ? 1 : 0))}});
    }
    // The device "Plant" on the simulator, saved.
    configdb::CTagItem* AddPlant()
    {
        configdb::CTagLevel* space = test::AddressSpace(Doc());
        return space ? Insert(space, kDeviceType,
                              {{"Name", CComVariant("Plant")},
                               {"IPAddress", CComVariant("127.0.0.1")},
                               {"TCPPort", CComVariant(LONG(m_simulator.Port()))},
                               {"SuspendPeriod", CComVariant(1000)}})
                     : nullptr;
    }
    // F12 pressed as a user does, the question whether the database becomes
    // the runtime's active one answered Yes.
    void PressF12()
    {
        m_answers.messageAnswers.push_back(wxID_YES);
        m_frame->Raise();
        test::Settle();
        wxUIActionSimulator().Char(WXK_F12);
        test::Settle();
    }
    void MakeCurrent(configdb::CTagItem* item)
    {
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(Doc().SetCurrentItem(item->GetHandle(), nullptr));
        test::Settle();
    }
    COPCMonitorView* View() { return dynamic_cast<COPCMonitorView*>(m_frame->GetMonitorView()); }
    std::string Cell(long row, long column) { return View()->GetList().GetItemText(row, int(column)).utf8_string(); }
    bool CellStartsWith(long row, long column, const std::string& start)
    {
        return test::PumpUntil(
            [&] { return View()->GetList().GetItemCount() > row && Cell(row, column).rfind(start, 0) == 0; });
    }
    // A click at a point of the rows' window of the list.
    void Click(const wxPoint& rowsPoint)
    {
        wxWindow* rows = View()->GetList().GetTargetWindow();
        wxUIActionSimulator mouse;
        mouse.MouseMove(rows->ClientToScreen(rowsPoint));
        test::Settle();
        mouse.MouseClick();
        test::Settle();
    }
    // The point of a row's check box (the list draws it a few pixels in
    // from the row's left edge), or of its text.
    wxPoint RowPoint(long row, bool checkBox)
    {
        wxListCtrl& list = View()->GetList();
        wxRect bounds;
        EXPECT_TRUE(list.GetItemRect(row, bounds));
        // In the rows' window, below the header.
        const wxPoint top = list.GetTargetWindow()->ScreenToClient(list.ClientToScreen(bounds.GetPosition()));
        const wxSize box = wxRendererNative::Get().GetCheckBoxSize(list.GetTargetWindow());
        return wxPoint(checkBox ? 5 + box.x / 2 : 120, top.y + bounds.height / 2);
    }

    // One state directory for the whole program, as the object layer of the
    // process stays bound to the one it started with; each test ends the
    // servers it started.
    static ::test::CTestStateDir& ProgramState()
    {
        static ::test::CTestStateDir state;
        return state;
    }

    ::test::CTestStateDir& m_state = ProgramState();
    ::test::CTempDir m_dir;
    test::CDialogAnswers m_answers;
    modbussim::CModbusSimulator m_simulator;
    CGroupCalls m_calls;
    configmonitor::CConnectOptions m_options;
    std::string m_path;
    CMainFrame* m_frame = nullptr;
};

TEST_F(MonitorView, F12ShowsTheLevelsValuesAsTheyChange)
{
    configdb::CTagItem* device = AddPlant();
    ASSERT_NE(device, nullptr) << Doc().GetLastErrorText();
    configdb::CTagItem* counter = AddRegister(device, "Counter", 1, true);
    configdb::CTagItem* idle = AddRegister(device, "Idle", 2, false);
    ASSERT_TRUE(counter && idle) << Doc().GetLastErrorText();
    configdb::CTagItem* folders = Insert(device, kFolderType, {{"Name", CComVariant("Areas")}});
    ASSERT_NE(folders, nullptr);
    ASSERT_NE(Insert(folders, kFolderType, {{"Name", CComVariant("North")}}), nullptr);
    m_simulator.SetHoldingRegister(0, 41);
    m_simulator.SetHoldingRegister(1, 7);
    MakeCurrent(device);

    // F12: the database becomes the runtime's active one (asked first).
    m_answers.messageAnswers.push_back(wxID_YES);
    EXPECT_FALSE(test::IsChecked(*m_frame, ID_MONITOR_VIEW));
    test::RunCommand(*m_frame, ID_MONITOR_VIEW);
    test::Settle();
    ASSERT_TRUE(m_frame->IsMonitorShown()) << (m_answers.messages.empty() ? "" : m_answers.messages.back());
    EXPECT_TRUE(test::IsChecked(*m_frame, ID_MONITOR_VIEW));
    configdb::CServerConfigurationOpt active;
    active.Load();
    EXPECT_EQ(active.m_strFileName, m_path);
    ASSERT_NE(View(), nullptr);

    // The device's data items, sorted by item ID; the folder gets no row.
    ASSERT_TRUE(test::PumpUntil([&] { return View()->GetList().GetItemCount() == 2; }));
    EXPECT_EQ(Cell(0, 0), "Plant.Counter");
    EXPECT_EQ(Cell(1, 0), "Plant.Idle");
    EXPECT_EQ(m_calls.adds, (std::vector<std::vector<DWORD>>{{counter->GetHandle()}}));
    for (int column = 1; column < 6; ++column) EXPECT_EQ(Cell(1, column), "NA") << column;
    // Live values, as they change on the device.
    EXPECT_TRUE(CellStartsWith(0, 1, "41 ("));
    EXPECT_EQ(Cell(0, 3), "Good");
    m_simulator.SetHoldingRegister(0, 42);
    EXPECT_TRUE(CellStartsWith(0, 1, "42 ("));
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-monitor.png")));

    // Clicking a checked row twice selects it and adds nothing.
    Click(RowPoint(0, false));
    Click(RowPoint(0, false));
    EXPECT_EQ(View()->GetSelectedRows(), std::vector<size_t>{0});
    EXPECT_EQ(m_calls.adds.size(), 1u);
    EXPECT_TRUE(m_calls.removals.empty());

    // Checking a box writes the flag and adds the item: its value shows.
    Click(RowPoint(1, true));
    EXPECT_TRUE(View()->GetModel().GetRow(1).checked);
    EXPECT_TRUE(View()->GetModel().GetStateControl().IsMonitored(idle));
    EXPECT_EQ(m_calls.adds.back(), std::vector<DWORD>{idle->GetHandle()});
    EXPECT_TRUE(CellStartsWith(1, 1, "7 ("));
    // Unchecked it shows "NA" again; a refused add keeps box and flag off.
    Click(RowPoint(1, true));
    EXPECT_FALSE(View()->GetModel().GetRow(1).checked);
    EXPECT_EQ(Cell(1, 1), "NA");
    m_calls.refuseAdds = true;
    const size_t adds = m_calls.adds.size();
    Click(RowPoint(0, false)); // elsewhere first: two clicks in one place make a double click
    Click(RowPoint(1, true));
    EXPECT_EQ(m_calls.adds.size(), adds + 1);
    EXPECT_FALSE(View()->GetModel().GetRow(1).checked);
    EXPECT_FALSE(View()->GetList().IsItemChecked(1));
    EXPECT_FALSE(View()->GetModel().GetStateControl().IsMonitored(idle));
    ASSERT_FALSE(m_answers.messages.empty());
    EXPECT_NE(m_answers.messages.back().find("into/from OPC DA group"), std::string::npos) << m_answers.messages.back();
    m_calls.refuseAdds = false;

    // "Disable Monitoring" from the main window reaches the active monitor
    // view and unchecks the selected row: one removal.
    wxListCtrl& list = View()->GetList();
    list.SetItemState(1, 0, wxLIST_STATE_SELECTED);
    list.SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_frame->SetActiveView(View());
    test::RunCommand(*m_frame, COPCMonitorView::ID_DISABLE_MONITORING);
    test::Settle();
    EXPECT_FALSE(View()->GetModel().GetRow(0).checked);
    EXPECT_FALSE(View()->GetModel().GetStateControl().IsMonitored(counter));
    EXPECT_EQ(m_calls.removals.back(), std::vector<DWORD>{counter->GetHandle()});
    EXPECT_EQ(Cell(0, 1), "NA");

    // A folder of folders lists nothing.
    MakeCurrent(folders);
    EXPECT_EQ(View()->GetList().GetItemCount(), 0);

    // F12 again: the pane and its view go, then the connection.
    test::RunCommand(*m_frame, ID_MONITOR_VIEW);
    test::Settle();
    EXPECT_FALSE(m_frame->IsMonitorShown());
    EXPECT_EQ(m_frame->GetMonitorView(), nullptr);
    EXPECT_FALSE(Doc().IsMonitorConnected());
}

// With the monitor open under a device's list and form, each pane keeps to
// its own place: the form is not drawn over the list, nor the monitor over
// either.
TEST_F(MonitorView, ThePanesDoNotOverlapWithTheMonitorOpen)
{
    configdb::CTagItem* device = AddPlant();
    ASSERT_NE(device, nullptr) << Doc().GetLastErrorText();
    ASSERT_NE(AddRegister(device, "Counter", 1, true), nullptr);
    MakeCurrent(device);
    PressF12();
    ASSERT_TRUE(m_frame->IsMonitorShown()) << (m_answers.messages.empty() ? "" : m_answers.messages.back());
    ASSERT_TRUE(CellStartsWith(0, 0, "Plant.Counter"));
    test::Settle();
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-monitor-device.png")));
    CViewChanger& right = m_frame->GetRightSplitter();
    ASSERT_EQ(right.GetRowCount(), 2);
    const auto onScreen = [](wxWindow* window) { return wxRect(window->GetScreenPosition(), window->GetSize()); };
    const wxRect list = onScreen(right.GetPaneView(0));
    const wxRect form = onScreen(right.GetPaneView(1));
    const wxRect monitor = onScreen(View());
    EXPECT_GT(list.height, 0);
    EXPECT_GT(form.height, 0);
    EXPECT_FALSE(list.Intersects(form)) << list.y << "+" << list.height << " / " << form.y << "+" << form.height;
    EXPECT_FALSE(form.Intersects(monitor));
}

// F12 at the first window's size under a device's list of items and its
// form: the list above the form keeps room for its header and scroll bars
// while the monitor opens below (squeezed, it made the toolkit complain).
TEST_F(MonitorView, F12AtTheFirstWindowsSizeSqueezesNoRow)
{
    configdb::CTagItem* device = AddPlant();
    ASSERT_NE(device, nullptr) << Doc().GetLastErrorText();
    for (const char* name : {"Counter", "Level", "Pump"}) ASSERT_NE(AddRegister(device, name, 1, false), nullptr);
    m_frame->SetSize(50, 50, 1000, 720);
    MakeCurrent(device);
    CViewChanger& right = m_frame->GetRightSplitter();
    ASSERT_EQ(right.GetRowCount(), 2);
    PressF12();
    ASSERT_TRUE(m_frame->IsMonitorShown()) << (m_answers.messages.empty() ? "" : m_answers.messages.back());
    test::Settle();
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-monitor-first-size.png")));
    for (wxWindow* row : {static_cast<wxWindow*>(right.GetPaneView(0)), static_cast<wxWindow*>(right.GetPaneView(1)),
                          static_cast<wxWindow*>(View())})
        EXPECT_GE(row->GetSize().y, CViewChanger::kMinRowHeight - right.GetSashSize()) << row->GetName();
}

// F12 at the first window's size under a device of four data items, as the
// demonstration's: every row shows without scrolling.
TEST_F(MonitorView, F12AtTheFirstWindowsSizeShowsEveryRowOfTheDevice)
{
    configdb::CTagItem* device = AddPlant();
    ASSERT_NE(device, nullptr) << Doc().GetLastErrorText();
    LONG address = 1;
    for (const char* name : {"Counter", "Level", "Pump", "Wave"})
        ASSERT_NE(AddRegister(device, name, address++, false), nullptr);
    m_frame->SetSize(50, 50, 1000, 720);
    MakeCurrent(device);
    PressF12();
    ASSERT_TRUE(m_frame->IsMonitorShown()) << (m_answers.messages.empty() ? "" : m_answers.messages.back());
    ASSERT_TRUE(test::PumpUntil([&] { return View()->GetList().GetItemCount() == 4; }));
    test::Settle();
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-monitor-four-rows.png")));
    wxListCtrl& list = View()->GetList();
    wxWindow& rows = *list.GetTargetWindow();
    for (long row = 0; row < 4; ++row) {
        wxRect bounds;
        ASSERT_TRUE(list.GetItemRect(row, bounds));
        const wxPoint top = rows.ScreenToClient(list.ClientToScreen(bounds.GetPosition()));
        EXPECT_GE(top.y, 0) << row;
        EXPECT_LE(top.y + bounds.height, rows.GetClientSize().y) << row << " is cut off";
    }
    EXPECT_EQ(list.GetTopItem(), 0);
}

// The runtime is killed under an open monitor. The rows no longer show the
// last good values as if nothing happened, and a check box is refused with
// the group's message, whether the connection noticed the loss by itself
// while idle or only through the click.
class MonitorRuntimeDies : public MonitorView, public ::testing::WithParamInterface<bool> {};

TEST_P(MonitorRuntimeDies, RowsShowTheFailureAndChecksAreRefused)
{
    const bool noticedByClick = GetParam();
    m_options.watchPeriod = noticedByClick ? std::chrono::hours(1) : std::chrono::milliseconds(100);
    configdb::CTagItem* device = AddPlant();
    ASSERT_NE(device, nullptr) << Doc().GetLastErrorText();
    configdb::CTagItem* counter = AddRegister(device, "Counter", 1, true);
    configdb::CTagItem* idle = AddRegister(device, "Idle", 2, false);
    ASSERT_TRUE(counter && idle) << Doc().GetLastErrorText();
    m_simulator.SetHoldingRegister(0, 41);
    MakeCurrent(device);
    PressF12();
    ASSERT_TRUE(m_frame->IsMonitorShown()) << (m_answers.messages.empty() ? "" : m_answers.messages.back());
    ASSERT_TRUE(CellStartsWith(0, 1, "41 ("));
    EXPECT_EQ(Cell(0, 3), "Good");
    const std::string lastGood = Cell(0, 2);
    // The time stamp shows to its milliseconds, not cut by its column.
    wxListCtrl& list = View()->GetList();
    EXPECT_GT(list.GetColumnWidth(2), list.GetTextExtent(wxString::FromUTF8(lastGood)).x + 8) << lastGood;

    const pid_t runtime = FindProgramProcess(SERVICE_PROGRAM, m_state.Path());
    ASSERT_GT(runtime, 0);
    ASSERT_EQ(kill(runtime, SIGKILL), 0);
    ASSERT_TRUE(WaitForExit(runtime, 20000));
    m_answers.messages.clear();
    const std::string refused = "Can't add/remove the Data Item  '";
    if (noticedByClick) {
        // Unchecking asks the dead server: refused, the box and the flag stay.
        Click(RowPoint(0, true));
        ASSERT_EQ(m_answers.messages.size(), 1u);
        EXPECT_EQ(m_answers.messages[0].rfind(refused, 0), 0u) << m_answers.messages[0];
        EXPECT_TRUE(View()->GetList().IsItemChecked(0));
        EXPECT_TRUE(View()->GetModel().GetStateControl().IsMonitored(counter));
    }
    ASSERT_TRUE(test::PumpUntil([&] { return Cell(0, 3) == "Bad"; })) << Cell(0, 3);
    EXPECT_EQ(Cell(0, 1), "???");
    EXPECT_EQ(Cell(0, 4), "Comm Failure");
    EXPECT_NE(Cell(0, 2), lastGood);
    EXPECT_TRUE(test::SaveScreenshot(
        *m_frame,
        ::test::TestArtifactPath(noticedByClick ? "monitor-runtime-killed-click.png" : "monitor-runtime-killed.png")));
    // Checking another row is refused as well.
    m_answers.messages.clear();
    Click(RowPoint(0, false)); // elsewhere first: two clicks in one place make a double click
    Click(RowPoint(1, true));
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0].rfind(refused, 0), 0u) << m_answers.messages[0];
    EXPECT_FALSE(View()->GetList().IsItemChecked(1));
    EXPECT_FALSE(View()->GetModel().GetStateControl().IsMonitored(idle));
    EXPECT_EQ(Cell(1, 1), "NA");
}

INSTANTIATE_TEST_SUITE_P(Noticed, MonitorRuntimeDies, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByTheClick" : "WhileIdle"; });

// The runtime goes and comes back under an open monitor with ticked rows,
// one ticked by its flag as the level was shown and one by a click: the
// service stopped and started again, or the runtime killed and started again
// by the next client. The rows show the failure while it is gone; a click on
// a ticked box meanwhile is refused and the box stays ticked. Once the
// runtime is back every ticked row shows its value again, good and with a
// time after the failure, without F12; a box ticked afterwards is taken.
class MonitorRuntimeReturns : public MonitorView, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr const char* kServiceName = "VelmoraRuntime Service";

    // The runtime registered as the service, started by F12's connection;
    // the counter's row (row 0) ticked and showing 41, the idle one not.
    void ShowTickedCounter()
    {
        const CRunResult service = RunProgram({SERVICE_PROGRAM, "-Service"});
        ASSERT_EQ(service.exitCode, 0) << service.out << service.err;
        configdb::CTagItem* device = AddPlant();
        ASSERT_NE(device, nullptr) << Doc().GetLastErrorText();
        m_counter = AddRegister(device, "Counter", 1, true);
        m_idle = AddRegister(device, "Idle", 2, false);
        ASSERT_TRUE(m_counter && m_idle) << Doc().GetLastErrorText();
        m_simulator.SetHoldingRegister(0, 41);
        m_simulator.SetHoldingRegister(1, 7);
        MakeCurrent(device);
        PressF12();
        ASSERT_TRUE(m_frame->IsMonitorShown()) << (m_answers.messages.empty() ? "" : m_answers.messages.back());
        ASSERT_TRUE(CellStartsWith(0, 1, "41 ("));
        EXPECT_EQ(Cell(0, 3), "Good");
    }
    // The row shows a failed communication; its time.
    std::string ExpectCommFailure(long row = 0)
    {
        EXPECT_TRUE(test::PumpUntil([&] { return Cell(row, 3) == "Bad"; })) << Cell(row, 3);
        EXPECT_EQ(Cell(row, 1), "???");
        EXPECT_EQ(Cell(row, 4), "Comm Failure");
        return Cell(row, 2);
    }
    // The row shows value, good, at a time other than failedAt.
    void ExpectGoodAgain(const std::string& value, const std::string& failedAt, long row = 0)
    {
        EXPECT_TRUE(test::PumpUntil([&] {
            return Cell(row, 3) == "Good" && Cell(row, 2) != failedAt && Cell(row, 1).rfind(value + " (", 0) == 0;
        })) << row
            << ": " << Cell(row, 1) << " / " << Cell(row, 3) << " / " << Cell(row, 2);
    }
    // Clicks the box of a row (row 0 or 1); whether it was taken.
    bool ClickBox(long row)
    {
        m_answers.messages.clear();
        Click(RowPoint(1 - row, false)); // elsewhere first: two clicks in one place make a double click
        Click(RowPoint(row, true));
        return m_answers.messages.empty();
    }
    // Ticks the idle row: taken, its value shows.
    void TickIdle(const std::string& value = "7")
    {
        EXPECT_TRUE(ClickBox(1)) << m_answers.messages.front();
        EXPECT_TRUE(View()->GetList().IsItemChecked(1));
        EXPECT_TRUE(CellStartsWith(1, 1, value + " ("));
    }
    // Clicks a ticked box while the runtime is away: refused with the
    // group's message, the box stays ticked.
    void ExpectUntickRefused(long row)
    {
        EXPECT_FALSE(ClickBox(row));
        ASSERT_EQ(m_answers.messages.size(), 1u);
        EXPECT_EQ(m_answers.messages[0].rfind("Can't add/remove the Data Item  '", 0), 0u) << m_answers.messages[0];
        EXPECT_TRUE(View()->GetList().IsItemChecked(row));
    }

    configdb::CTagItem* m_counter = nullptr;
    configdb::CTagItem* m_idle = nullptr;
};

TEST_P(MonitorRuntimeReturns, TickedRowsShowTheirValuesAgainWithoutF12)
{
    const bool stoppedAsService = GetParam();
    ShowTickedCounter();
    if (HasFatalFailure()) return;
    TickIdle();
    const pid_t runtime = FindProgramProcess(SERVICE_PROGRAM, m_state.Path());
    ASSERT_GT(runtime, 0);
    if (stoppedAsService) {
        const CRunResult stopped = RunSc({"stop", kServiceName});
        ASSERT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
    } else {
        ASSERT_EQ(kill(runtime, SIGKILL), 0);
    }
    ASSERT_TRUE(WaitForExit(runtime, 20000));
    const std::string failedAt = ExpectCommFailure();
    const std::string idleFailedAt = ExpectCommFailure(1);
    ExpectUntickRefused(0);
    ExpectUntickRefused(1);
    EXPECT_TRUE(
        test::SaveScreenshot(*m_frame, ::test::TestArtifactPath(stoppedAsService ? "monitor-runtime-stopped.png"
                                                                                 : "monitor-runtime-killed-gone.png")));

    m_simulator.SetHoldingRegister(0, 43);
    m_simulator.SetHoldingRegister(1, 8);
    if (stoppedAsService) {
        const CRunResult started = RunSc({"start", kServiceName});
        ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    } else {
        // The next client starts it.
        configdoc::SERVER_IDENT server;
        ASSERT_TRUE(Doc().GetDAServerIdent(server));
        CComPtr<IUnknown> next;
        ASSERT_EQ(
            CoCreateInstance(server.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&next)),
            S_OK);
    }
    ExpectGoodAgain("43", failedAt);
    ExpectGoodAgain("8", idleFailedAt, 1);
    EXPECT_TRUE(
        test::SaveScreenshot(*m_frame, ::test::TestArtifactPath(stoppedAsService ? "monitor-runtime-started-again.png"
                                                                                 : "monitor-runtime-restarted.png")));
    // Unticked and ticked again while it runs: taken.
    EXPECT_TRUE(ClickBox(1));
    EXPECT_FALSE(View()->GetList().IsItemChecked(1));
    TickIdle("8");
    EXPECT_TRUE(Doc().IsMonitorConnected());
}

INSTANTIATE_TEST_SUITE_P(Runtime, MonitorRuntimeReturns, ::testing::Values(true, false), [](const auto& info) {
    return info.param ? "StoppedAndStarted" : "KilledAndStartedByTheNextClient";
});

// The runtime hangs (stopped by a signal, alive) under an open monitor and
// then resumes: the ticked row turns bad by itself instead of showing its
// last value as good, a click on its box or on another's meanwhile is
// refused as the group's failure (the monitor stays open and connected), and
// once the runtime runs again the ticked row shows fresh good values and
// ticks are taken again.
TEST_F(MonitorRuntimeReturns, AHungRuntimeShowsAsFailedAndItsRowsComeBack)
{
    ShowTickedCounter();
    if (HasFatalFailure()) return;
    const pid_t runtime = FindProgramProcess(SERVICE_PROGRAM, m_state.Path());
    ASSERT_GT(runtime, 0);
    struct CHung {
        pid_t pid;
        bool hung = false;
        void Stop() { hung = kill(pid, SIGSTOP) == 0; }
        void Resume()
        {
            if (hung) kill(pid, SIGCONT);
            hung = false;
        }
        ~CHung() { Resume(); }
    } hang{runtime};
    hang.Stop();
    ASSERT_TRUE(hang.hung);
    const std::string failedAt = ExpectCommFailure();
    ExpectUntickRefused(0);

    EXPECT_FALSE(ClickBox(1));
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0].rfind("Can't add/remove the Data Item  '", 0), 0u) << m_answers.messages[0];
    EXPECT_FALSE(View()->GetList().IsItemChecked(1));
    EXPECT_TRUE(Doc().IsMonitorConnected());
    EXPECT_TRUE(m_frame->IsMonitorShown());
    EXPECT_EQ(Cell(0, 3), "Bad");
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("monitor-runtime-hung.png")));

    m_simulator.SetHoldingRegister(0, 44);
    hang.Resume();
    ExpectGoodAgain("44", failedAt);
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("monitor-runtime-resumed.png")));
    TickIdle();
}

// Each row shows its item's picture; with hover selection the row under
// the pointer (moved by the X server) is hot at once and selected only
// once it rested there the hover time.
TEST_F(MonitorView, RowsShowTheirPicturesAndHoveringSelects)
{
    configdb::CTagLevel* space = test::AddressSpace(Doc());
    ASSERT_NE(space, nullptr);
    configdb::CTagItem* device = Insert(space, kDeviceType,
                                        {{"Name", CComVariant("Plant")},
                                         {"IPAddress", CComVariant("127.0.0.1")},
                                         {"TCPPort", CComVariant(LONG(m_simulator.Port()))},
                                         {"SuspendPeriod", CComVariant(1000)}});
    ASSERT_NE(device, nullptr) << Doc().GetLastErrorText();
    ASSERT_NE(AddRegister(device, "Level", 1, true), nullptr);
    ASSERT_NE(Insert(device, kDataItemType,
                     {{"Name", CComVariant("Running")},
                      {"LocationType", CComVariant(0)},
                      {"StartingAddress", CComVariant(LONG(1))},
                      {"ModbusType", CComVariant(1)},
                      {"Monitor", CComVariant(LONG(1))}}),
              nullptr)
        << Doc().GetLastErrorText();
    MakeCurrent(device);
    constexpr DWORD kHoverMs = 1500;
    configdb::CSettingsOpt& settings = configdb::GetSettingsOptions();
    settings.m_EnableHoverSelection = true;
    settings.m_HoverTime = kHoverMs;
    m_answers.messageAnswers.push_back(wxID_YES);
    test::RunCommand(*m_frame, ID_MONITOR_VIEW);
    test::Settle();
    ASSERT_NE(View(), nullptr);
    wxListCtrl& list = View()->GetList();
    ASSERT_TRUE(test::PumpUntil([&] { return list.GetItemCount() == 2; }));

    // A register and a coil: two pictures, each its item's.
    ASSERT_NE(list.GetImageList(wxIMAGE_LIST_SMALL), nullptr);
    std::vector<int> pictures;
    for (long row = 0; row < 2; ++row) {
        configdb::CTagItem* item = View()->GetModel().GetRowItem(size_t(row));
        ASSERT_NE(item, nullptr);
        pictures.push_back(View()->GetVirtualItemImage(row));
        EXPECT_EQ(pictures.back(), ItemImageIndex(Doc(), item)) << row;
        EXPECT_GE(pictures.back(), 0);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_TRUE(CellStartsWith(0, 3, "Good"));
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-monitor-pictures.png")));

    // Hovering the second row.
    list.SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const auto start = std::chrono::steady_clock::now();
    wxUIActionSimulator().MouseMove(list.GetTargetWindow()->ClientToScreen(RowPoint(1, false)));
    ASSERT_TRUE(test::PumpUntil([&] { return View()->GetHotRow() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(View()->GetSelectedRows(), std::vector<size_t>{0});
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("configurator-monitor-hover.png")));
    ASSERT_TRUE(test::PumpUntil([&] { return View()->GetSelectedRows() == std::vector<size_t>{1}; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHoverMs));
    // Hovering changes no check box.
    EXPECT_TRUE(View()->GetModel().GetRow(0).checked);
    EXPECT_TRUE(View()->GetModel().GetRow(1).checked);
    settings.m_HoverTime = 500;

    test::RunCommand(*m_frame, ID_MONITOR_VIEW);
    test::Settle();
}

} // namespace
} // namespace configapp
