// The OEM configurator's Auto Config as a user meets it: the command from
// the main window, the options dialog, "Select Devices" with "Add Device",
// then the stations in the database and the CSV file. Controllers are
// scripted on loopback addresses, the DA server is a fake in this process.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/ui/tests/AutoConfigDialogSupport.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"
#include "configurator/autoconfig/tests/StationItems.h"
#include "configurator/autoconfig/ui/CAutoConfigDlg.h"
#include "configurator/autoconfig/ui/CSelectDevicesDlg.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configautoui {
namespace {

using autoconfigtest::ControllerRegisters;
using configapp::test::App;
using configapp::test::PumpUntil;
using configapp::test::Settle;

// Sets the check box as a click does.
void Toggle(wxDialog& dialog, int id, bool value)
{
    // FindWindow gives a plain wxWindow, so the cast also catches an id that belongs to another
    // kind of control.
    auto* box = dynamic_cast<wxCheckBox*>(dialog.FindWindow(id));
    ASSERT_NE(box, nullptr) << id;
    // SetValue changes the box without sending an event, so the click's event is built by hand.
    // ProcessEvent runs the handlers before it returns, and the caller can check their effect on
    // the next line.
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(value);
    box->GetEventHandler()->ProcessEvent(event);
}

std::vector<bool> FileControlsEnabled(wxDialog& dialog)
{
    // The results come in the order label, file name, browse button.
    std::vector<bool> enabled;
    for (int id : {CAutoConfigDlg::IDC_FILE_LABEL, CAutoConfigDlg::IDC_FILE_NAME, CAutoConfigDlg::IDC_BROWSE})
        enabled.push_back(dialog.FindWindow(id)->IsEnabled());
    return enabled;
}

// The rows of the list as "name address unit mode [x]", sorted (discovery
// lists the controllers in the order they answered).
std::vector<std::string> Rows(wxListCtrl& list)
{
    std::vector<std::string> rows;
    for (long row = 0; row < list.GetItemCount(); ++row) {
        std::string text;
        for (int column = 0; column < 4; ++column) text += list.GetItemText(row, column).utf8_string() + " ";
        rows.push_back(text + (list.IsItemChecked(row) ? "[x]" : "[ ]"));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string Read(const std::string& path)
{
    // Binary mode keeps line ends as written. A file that cannot be opened gives an empty string,
    // which the search for ",ST1," then reports as a failure.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the configurator on a fresh database against a scripted controller network and a fake DA
// server. A test queues its answers to the coming dialogs in m_answers, calls Run, then looks at
// the database, the options and the recorded messages.
class AutoConfigDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.File("plant.mdb");
        m_csv = m_dir.File("corvello.csv");
        m_doc = StartOemConfigurator(m_path);
        ASSERT_NE(m_doc, nullptr);
        configauto::CStationReadSettings read;
        read.pause = std::chrono::milliseconds(0);
        read.retryPause = std::chrono::milliseconds(5);
        read.retryBound = std::chrono::milliseconds(300);
        m_doc->SetStationReadSettings(read);
        // Discovery is pointed at the fake controllers, which are constructed with the fixture and
        // so exist before this runs.
        m_doc->SetDiscoverySettings(m_lan.Settings());
        configdoc::SERVER_IDENT server;
        m_doc->GetDAServerIdent(server);
        // The fake server registers under the class id the document reports, so the document has
        // to be open first.
        m_server = std::make_unique<autoconfigtest::CFakeStationServerRegistration>(server.clsid);
        // ST1 serves two loops and ST2 one; the counts expected in the tests follow from this.
        autoconfigtest::ServeStation(m_server->State(), "ST1", {{1, 1, "FIC101"}, {3, 3, "AI3"}});
        autoconfigtest::ServeStation(m_server->State(), "ST2", {{2, 2, "SEQ2"}});
    }
    void TearDown() override
    {
        // The configurator ends while the fake server is still registered, so nothing it does on
        // closing meets a missing server.
        StopOemConfigurator();
        m_server.reset();
    }
    LONGLONG Scalar(const std::u16string& sql)
    {
        auto rows = dbtest::Query(*m_doc->GetDatabase().GetSession(), sql, {});
        // -1 stands for no row or NULL, which keeps it apart from a real count of 0.
        return rows.empty() || rows[0][0].IsNull() ? -1 : rows[0][0].GetInteger();
    }
    void Run()
    {
        configapp::CMainFrame& frame = *App().GetMainFrame();
        // A failed ASSERT leaves Run alone; the calling test goes on to its own checks.
        ASSERT_TRUE(configapp::test::IsEnabled(frame, configauto::ID_EDIT_AUTO_CONFIG));
        configapp::test::RunCommand(frame, configauto::ID_EDIT_AUTO_CONFIG);
        // Answers must be queued before Run, since this waits until none is pending. Settle then
        // lets the remaining events finish before the test looks at the results.
        EXPECT_TRUE(PumpUntil([this] { return m_answers.PendingActions() == 0; }));
        Settle();
    }

    // Declared first so that the display is asked for before the other members are constructed.
    // Members are destroyed in reverse, so the fake server and controllers go before the temporary
    // directories.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    configapp::test::CDialogAnswers m_answers;
    std::string m_path;
    std::string m_csv;
    autoconfigtest::CFakeControllerLan m_lan{
        {{"127.0.0.5", ControllerRegisters("ST1")}, {"127.0.1.3", ControllerRegisters("ST2")}}};
    configauto::CCorvelloConfiguratorDoc* m_doc = nullptr;
    std::unique_ptr<autoconfigtest::CFakeStationServerRegistration> m_server;
};

// Takes two discovered stations, unchecks one, and follows the difference into the database, the
// CSV file and the stored options.
TEST_F(AutoConfigDialogs, TheCheckedStationsAreConfiguredAndExported)
{
    configauto::CAutoConfigOptions& options = m_doc->GetAutoConfigOptions();
    // Assigning through the reference resets the document's own options, so the same reference
    // shows at the end what the command stored.
    options = {};
    options.deviceIPAddresses = "127.0.0.5;127.0.1.3";
    m_answers.messageAnswers = {wxID_YES}; // make the database active

    // The options as stored; the file controls follow the export box.
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Auto Configuration ");
        auto checked = [&](int id) { return dynamic_cast<wxCheckBox*>(dialog.FindWindow(id))->GetValue(); };
        EXPECT_TRUE(checked(CAutoConfigDlg::IDC_SELECT_DEVICES));
        EXPECT_FALSE(checked(CAutoConfigDlg::IDC_DELETE_FIRST));
        EXPECT_TRUE(checked(CAutoConfigDlg::IDC_AUTO_EXPORT));
        EXPECT_EQ(FileControlsEnabled(dialog), (std::vector<bool>{true, true, true}));
        Toggle(dialog, CAutoConfigDlg::IDC_AUTO_EXPORT, false);
        EXPECT_EQ(FileControlsEnabled(dialog), (std::vector<bool>{false, false, false}));
        Toggle(dialog, CAutoConfigDlg::IDC_AUTO_EXPORT, true);
        EXPECT_EQ(FileControlsEnabled(dialog), (std::vector<bool>{true, true, true}));
        // ChangeValue replaces the text without sending a text event.
        dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CAutoConfigDlg::IDC_FILE_NAME))->ChangeValue(m_csv);
        EXPECT_TRUE(Picture(dialog, "auto-config-dialog.png"));
        // Click only queues the event. The button's handler runs from the dialog's loop after this
        // answer has returned.
        Click(dialog, wxID_OK);
    });
    // Both stations found and checked; ST2 is unchecked, and an address
    // already listed is refused by "Add Device".
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Select Devices");
        wxListCtrl& list = *dynamic_cast<CSelectDevicesDlg&>(dialog).GetList();
        EXPECT_EQ(Rows(list),
                  (std::vector<std::string>{"ST1 127.0.0.5 1 Discovered [x]", "ST2 127.0.1.3 1 Discovered [x]"}));
        EXPECT_TRUE(Picture(dialog, "select-devices-dialog.png"));
        // The row is looked up by name because its position depends on which controller answered
        // first.
        list.CheckItem(list.FindItem(-1, "ST2"), false);
        Click(dialog, CSelectDevicesDlg::IDC_ADD);
    });
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Add Device");
        dynamic_cast<wxTextCtrl*>(dialog.FindWindow(1064))->ChangeValue("127.0.0.5");
        EXPECT_TRUE(Picture(dialog, "add-device-dialog.png"));
        Click(dialog, wxID_OK);
        // Then OK of "Select Devices", once "Add Device" has gone.
        auto* select = dynamic_cast<CSelectDevicesDlg*>(dialog.GetParent());
        ASSERT_NE(select, nullptr);
        // "Add Device" is a local variable of RunAddDeviceDialog and is destroyed when that
        // returns. The weak reference turns null then, so the condition below never touches a dead
        // window. The plain pointer to "Select Devices" is good for longer: its modal loop runs
        // until the OK queued below.
        wxWeakRef<wxDialog> add(&dialog);
        configapp::test::When([add] { return !add || !add->IsModal(); },
                              [select] {
                                  // The mark taken off before Add survived it.
                                  EXPECT_EQ(Rows(*select->GetList()),
                                            (std::vector<std::string>{"ST1 127.0.0.5 1 Discovered [x]",
                                                                      "ST2 127.0.1.3 1 Discovered [ ]"}));
                                  Click(*select, wxID_OK);
                              });
    });
    Run();

    // The active-database question, then the refusal.
    ASSERT_EQ(m_answers.messages.size(), 2u);
    EXPECT_EQ(m_answers.messages[1], "Device with IP address '127.0.0.5' is already in the list.");
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices WHERE Name = 'ST1'"), 1);
    // The two loops are ST1's FIC101 and AI3; SEQ2 belongs to the unchecked ST2 and must not be
    // there.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE LoopNumber > 0"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'FIC101' AND LoopType = 1"), 1);
    const std::string csv = Read(m_csv);
    EXPECT_NE(csv.find(",ST1,"), std::string::npos);
    EXPECT_EQ(csv.find("ST2"), std::string::npos);
    EXPECT_EQ(options.deviceIPAddresses, "127.0.0.5");
    EXPECT_EQ(options.csvFileName, m_csv);
}

TEST_F(AutoConfigDialogs, CancelInTheOptionsChangesNothing)
{
    // The option starts as true and has to be true still after the cancelled dialog.
    m_doc->GetAutoConfigOptions().autoconfigNew = true;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        // Gives Cancel an edit to discard; cancelling an untouched dialog would prove little.
        Toggle(dialog, CAutoConfigDlg::IDC_DELETE_FIRST, false);
        Click(dialog, wxID_CANCEL);
    });
    Run();
    EXPECT_TRUE(m_answers.messages.empty()); // not even the active-database question
    EXPECT_TRUE(m_doc->GetAutoConfigOptions().autoconfigNew);
    // A result of 0 also shows that the query ran, since Scalar gives -1 when there is no value.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 0);
}

// "Add Device" by the keyboard alone: the address typed into its box, then
// Return presses OK.
TEST(AddDeviceDialog, ReturnInTheAddressPressesOK)
{
    App(); // and the test's display
    configapp::test::CDialogAnswers answers;
    answers.ThenAnswer([](wxDialog& dialog) {
        auto* box = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(1064));
        ASSERT_NE(box, nullptr);
        // Simulated keys go to the window that has the focus, and focus arrives through events, so
        // typing waits for it for up to 10 seconds.
        ASSERT_TRUE(PumpUntil([&] { return box->HasFocus(); }, std::chrono::seconds(10)));
        // The pointer rests on the dialog, whose window the keys then reach.
        wxUIActionSimulator keys;
        // The simulator works in screen coordinates; the pointer goes to the middle of the box.
        const wxRect rect = box->GetScreenRect();
        keys.MouseMove(rect.x + rect.width / 2, rect.y + rect.height / 2);
        keys.Text("127.0.0.9");
        // Typed keys arrive through the event loop too. Return must wait until the whole address
        // is in the box, or OK could take a part of it.
        EXPECT_TRUE(PumpUntil([&] { return box->GetValue() == "127.0.0.9"; }, std::chrono::seconds(10)))
            << box->GetValue();
        keys.Char(WXK_RETURN);
    });
    // Starts empty, so the box opens empty and the typed text is its whole value.
    std::string address;
    EXPECT_TRUE(RunAddDeviceDialog(nullptr, address));
    EXPECT_EQ(address, "127.0.0.9");
}

} // namespace
} // namespace configautoui
