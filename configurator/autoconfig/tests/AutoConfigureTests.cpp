// The Auto Config command on a copy of the template database: scripted
// controllers on loopback addresses for phase 1, a fake DA server in the
// test process for phase 2, scripted dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"
#include "configurator/autoconfig/tests/StationItems.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/RecordingUI.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/testsupport/CTestStateDir.h"

using namespace configauto;
using autoconfigtest::CFakeControllerLan;
using autoconfigtest::CFakeStationServerRegistration;
using autoconfigtest::ControllerRegisters;
using autoconfigtest::EFakeReply;

namespace {

// Runs the Auto Config command of a real document from end to end and checks what it leaves
// behind: message boxes, progress ranges, database rows, the CSV file and the stored options. The
// fixture opens a template database, points discovery at fake controllers and registers a fake DA
// server under the class ID the document reports. A test then adjusts the scripted answers, runs
// the command and reads the results through the fixture's small query helpers. Answers, dialogs
// and discovery settings must be in place before the command runs, as it reads them on the way.
class CScriptedDialogs final : public IAutoConfigDialogs {
public:
    void CloseMonitorView() override { ++monitorClosed; }
    bool RunAutoConfigDialog(CAutoConfigDlgData& data) override
    {
        // Copied before the scripted answer overwrites it, so shown keeps what the command
        // proposed.
        shown = data;
        if (answer) data = *answer;
        return answer.has_value();
    }
    bool RunSelectDevicesDialog(CStationList& list, std::vector<std::string>& checked,
                                const CDiscoverySettings&) override
    {
        // Names are appended, so several runs in one test add up here, while offeredChecked holds
        // the last call's marks.
        for (const CStationInfo& station : list) offered.push_back(station.m_name);
        offeredChecked = checked;
        // The script edits the station list and the checked addresses in place; its return value
        // stands for OK or Cancel.
        return select ? select(list, checked) : false;
    }

    int monitorClosed = 0;
    CAutoConfigDlgData shown;
    std::optional<CAutoConfigDlgData> answer;                             // none: Cancel
    std::function<bool(CStationList&, std::vector<std::string>&)> select; // none: Cancel
    std::vector<std::string> offered;
    std::vector<std::string> offeredChecked;
};

} // namespace

class AutoConfigure : public ::testing::Test {
protected:
    // The order matters. COM has to be up before a class object can be registered, and the
    // document has to be open before it is asked for the class ID that the fake is then registered
    // under.
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        configdb::SetRegistryCompanyKey("Tesca Corvello");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        // The server configuration is reached without a document, so it is shared by the tests of
        // the process; emptying it keeps one test's entries out of the next.
        configdb::GetServerConfiguration().Empty();
        m_path = m_dir.File("config.mdb");
        m_csv = m_dir.File("corvello.csv");
        configdbtest::WriteTemplate(m_path);
        m_doc = std::make_unique<CCorvelloConfiguratorDoc>();
        ASSERT_TRUE(m_doc->OnOpenDocument(m_path)) << m_doc->GetLastErrorText();
        CStationReadSettings settings;
        // Waits are cut to a few milliseconds so that a run against the fake does not spend time
        // on pauses.
        settings.pause = std::chrono::milliseconds(0);
        settings.retryPause = std::chrono::milliseconds(5);
        settings.retryBound = std::chrono::milliseconds(300);
        m_doc->SetStationReadSettings(settings);
        m_doc->SetDiscoverySettings(m_lan.Settings());
        m_doc->SetAutoConfigDialogs(&m_dialogs);
        configdoc::SERVER_IDENT server;
        m_doc->GetDAServerIdent(server);
        m_fake = std::make_unique<CFakeStationServerRegistration>(server.clsid);
        // Three loops in all are in use: 1 and 3 on ST1, 2 on ST2. The folder counts in the tests
        // rest on these.
        autoconfigtest::ServeStation(m_fake->State(), "ST1", {{1, 1, "FIC101"}, {3, 3, "AI3"}});
        autoconfigtest::ServeStation(m_fake->State(), "ST2", {{2, 2, "SEQ2"}});
        // After the file name the flags are export, delete first and select devices, so the
        // default run exports, deletes nothing and takes every station found.
        m_dialogs.answer = CAutoConfigDlgData{m_csv, true, false, false};
        m_ui.answers = {configuiseam::IDYES}; // make the database active
    }
    // The document goes first, while the class object it may still use is registered. The
    // registration is revoked next, and both must be gone before COM is shut down.
    void TearDown() override
    {
        m_doc.reset();
        m_fake.reset();
        CoUninitialize();
    }
    // Gives -1 for no row or a NULL, which no COUNT(*) can return, so a query that found nothing
    // is not mistaken for a count of 0.
    LONGLONG Scalar(const std::u16string& sql)
    {
        auto rows = dbtest::Query(*m_doc->GetDatabase().GetSession(), sql, {});
        return rows.empty() || rows[0][0].IsNull() ? -1 : rows[0][0].GetInteger();
    }
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> texts;
        for (const auto& box : m_ui.boxes) texts.push_back(box.text);
        return texts;
    }
    // One entry for each progress phase that was started, so the length tells how far a run came
    // and the values how many steps it planned.
    std::vector<LONG> Ranges()
    {
        std::vector<LONG> ranges;
        for (const auto& params : m_ui.progressParams) ranges.push_back(params.range);
        return ranges;
    }
    // Binary mode keeps line ends as written. A file that cannot be opened yields an empty text,
    // so a search in it fails the expectation instead of stopping the test.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared first, so it is set up before the other members and destroyed after them.
    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
    std::string m_csv;
    CFakeControllerLan m_lan{{{"127.0.0.5", ControllerRegisters("ST1")}, {"127.0.1.3", ControllerRegisters("ST2")}}};
    CScriptedDialogs m_dialogs;
    std::unique_ptr<CCorvelloConfiguratorDoc> m_doc;
    std::unique_ptr<CFakeStationServerRegistration> m_fake;
};

const std::string kManualUnread =
    "The name of the device at IP address '127.0.0.9' could not be read; it is left out of the configuration.";

TEST_F(AutoConfigure, WithoutSelectionEveryStationIsConfiguredAndExported)
{
    m_doc->GetAutoConfigOptions().manualIPs = "127.0.0.9"; // answers no more
    m_doc->OnAutoConfig();
    // The active-database question, then the address left out.
    EXPECT_EQ(Boxes().back(), kManualUnread);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(m_dialogs.monitorClosed, 1);
    EXPECT_TRUE(m_dialogs.offered.empty());
    // Phase totals: 8; 8 per station + 9; 346 per station and 11, 9, 11 for the loops.
    EXPECT_EQ(Ranges(), (std::vector<LONG>{8, 8 * 2 + 9, 346 * 2 + 11 + 9 + 11}));

    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'FIC101' AND LoopType = 1 AND LoopNumber = 1"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'AI3' AND LoopType = 3 AND LoopNumber = 3"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'SEQ2' AND LoopType = 2 AND LoopNumber = 2"), 1);
    // Each station serves 25 loops, 50 together; the 47 of type 0 must leave no folder with a loop
    // number.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE LoopNumber > 0"), 3);
    const std::string csv = Read(m_csv);
    // The commas on both sides make this match a whole field, not a part of a longer name.
    EXPECT_NE(csv.find(",ST1,"), std::string::npos);
    EXPECT_NE(csv.find(",1,FIC101,"), std::string::npos);
    EXPECT_NE(csv.find("127.0.1.3"), std::string::npos);
    // The dialog's answers are kept.
    EXPECT_EQ(m_doc->GetAutoConfigOptions().csvFileName, m_csv);
    EXPECT_FALSE(m_doc->GetAutoConfigOptions().selectDevices);
    // Without the selection the entered addresses stay as they were.
    EXPECT_EQ(m_doc->GetAutoConfigOptions().manualIPs, "127.0.0.9");
}

// On a fresh account the folder of the proposed CSV file does not exist:
// the run makes it and writes the file. A folder the user named is never
// made; writing there fails with a message that says why.
TEST_F(AutoConfigure, TheProposedCsvFileIsWrittenOnAFreshAccount)
{
    const std::string data = m_dir.File("account data");
    // Restoring in the destructor also covers the early return of a failed ASSERT, so later tests
    // see the environment as it was.
    struct CDataHome {
        explicit CDataHome(const std::string& folder)
        {
            // The text is copied at once, because setenv may invalidate the pointer that getenv
            // returned.
            if (const char* old = std::getenv("XDG_DATA_HOME")) before = old;
            ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        }
        ~CDataHome()
        {
            if (before)
                ::setenv("XDG_DATA_HOME", before->c_str(), 1);
            else
                ::unsetenv("XDG_DATA_HOME");
        }
        // Empty means the variable was not set, which is not the same as set to an empty text; it
        // decides between setenv and unsetenv on the way out.
        std::optional<std::string> before;
    } home(data);
    // Has to be asked after home has changed the variable, since the proposed path is built from
    // it.
    const std::string proposed = configdb::DefaultCorvelloCsvFileName();
    // An ASSERT, as going on with another path would write outside the test's own directory.
    ASSERT_EQ(proposed, data + "/corvello/configurationfiles/configuration.csv");
    m_dialogs.answer->fileName = proposed;

    m_doc->OnAutoConfig();
    EXPECT_EQ(Boxes().size(), 1u) << ::testing::PrintToString(Boxes()); // the active-database question only
    EXPECT_NE(Read(proposed).find(",ST1,"), std::string::npos);

    const std::string named = m_dir.File("missing") + "/stations.csv";
    // The first run's question is dropped so that the next comparison sees the message of the
    // direct export alone.
    m_ui.boxes.clear();
    EXPECT_FALSE(m_doc->WriteOemCsvFile(named));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed to create Corvello CSV file.\nThe folder '" +
                                                m_dir.File("missing") + "' does not exist."});
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("missing")));
}

// OK with nothing usable checked ends the run after phase 1: a single range of 8, no device rows,
// and no CSV file although export is on.
TEST_F(AutoConfigure, SelectingNoStationEndsWithItsMessage)
{
    m_doc->GetAutoConfigOptions().deviceIPAddresses = "";
    m_dialogs.answer->selectDevices = true;
    m_dialogs.select = [](CStationList&, std::vector<std::string>&) { return true; };
    m_doc->OnAutoConfig();
    std::sort(m_dialogs.offered.begin(), m_dialogs.offered.end());
    EXPECT_EQ(m_dialogs.offered, (std::vector<std::string>{"ST1", "ST2"}));
    // An empty address option reaches the dialog as one empty string, not as an empty list. It
    // matches no station, so it counts as nothing selected.
    EXPECT_EQ(m_dialogs.offeredChecked, std::vector<std::string>{""});
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1], "No Corvellos selected for auto configuration.");
    EXPECT_EQ(Ranges(), std::vector<LONG>{8});
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 0);
    EXPECT_FALSE(std::filesystem::exists(m_csv));
}

TEST_F(AutoConfigure, OnlyCheckedStationsAreConfiguredAndOnlyEnteredOnesStayManual)
{
    m_doc->GetAutoConfigOptions().deviceIPAddresses = "127.0.1.3";
    m_doc->GetAutoConfigOptions().manualIPs = "127.0.0.9"; // answers no more
    *m_dialogs.answer = {m_csv, false, true, true};
    m_dialogs.select = [](CStationList& list, std::vector<std::string>& checked) {
        list.AddTail(CStationInfo("ST3", "127.0.0.7", 1, CStationInfo::kModeManual));
        checked.push_back("127.0.0.5");
        return true;
    };
    m_doc->OnAutoConfig();
    EXPECT_EQ(m_dialogs.offeredChecked, std::vector<std::string>{"127.0.1.3"});
    EXPECT_EQ(Boxes().back(), kManualUnread);
    ASSERT_EQ(Boxes().size(), 2u);
    // Deleting first adds one step to phase 2.
    EXPECT_EQ(Ranges(), (std::vector<LONG>{8, 8 * 2 + 9 + 1, 346 * 2 + 11 + 9 + 11}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices WHERE Name = 'ST3'"), 0);
    // Addresses are joined with semicolons in the order of the checked list: the stored one first,
    // then the one the script appended.
    EXPECT_EQ(m_doc->GetAutoConfigOptions().deviceIPAddresses, "127.0.1.3;127.0.0.5");
    EXPECT_EQ(m_doc->GetAutoConfigOptions().manualIPs, "127.0.0.7");
    EXPECT_FALSE(std::filesystem::exists(m_csv)); // no export asked
}

// A controller that answers the discovery but refuses the name read is
// offered as "*unknown*"; no item of the server can bear that name.
TEST_F(AutoConfigure, AStationWithoutNameIsLeftOutOnceAndTheOthersAreConfigured)
{
    // Takes the place of the fixture's controllers for this test. The first reply kind governs
    // discovery and the second the name read, so two of the four are found but stay nameless.
    CFakeControllerLan lan{{{"127.0.0.5", ControllerRegisters("ST1")},
                            {"127.0.0.6", ControllerRegisters("ST6"), EFakeReply::Normal, EFakeReply::Silent},
                            {"127.0.0.8", ControllerRegisters("ST8"), EFakeReply::Normal, EFakeReply::Silent},
                            {"127.0.1.3", ControllerRegisters("ST2")}}};
    m_doc->SetDiscoverySettings(lan.Settings());
    m_doc->OnAutoConfig();
    const std::string leftOut =
        "The name of the device at IP address '127.0.0.6' could not be read; it is left out of the configuration.";
    // The active-database question and one message for each nameless controller.
    ASSERT_EQ(Boxes().size(), 3u) << Boxes().back();
    EXPECT_EQ(Boxes()[1], leftOut);
    EXPECT_EQ(
        Boxes()[2],
        "The name of the device at IP address '127.0.0.8' could not be read; it is left out of the configuration.");
    // The same ranges as for two stations: the nameless ones are taken out before the steps of
    // phase 2 are counted.
    EXPECT_EQ(Ranges(), (std::vector<LONG>{8, 8 * 2 + 9, 346 * 2 + 11 + 9 + 11}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices WHERE Name IN ('ST1', 'ST2')"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE LoopNumber > 0"), 3);
    const std::string csv = Read(m_csv);
    EXPECT_NE(csv.find(",ST2,"), std::string::npos);
    EXPECT_EQ(csv.find("unknown"), std::string::npos);
    EXPECT_EQ(csv.find("127.0.0.6"), std::string::npos);

    // Checked alone in "Select Devices", it leaves nothing to configure.
    m_ui.boxes.clear();
    m_ui.answers = {configuiseam::IDYES};
    m_dialogs.answer->selectDevices = true;
    m_dialogs.answer->deleteFirst = true;
    m_dialogs.select = [](CStationList&, std::vector<std::string>& checked) {
        checked = {"127.0.0.6"};
        return true;
    };
    m_doc->OnAutoConfig();
    // The dialog does list nameless controllers; they are dropped after the selection, not before
    // it.
    EXPECT_NE(std::find(m_dialogs.offered.begin(), m_dialogs.offered.end(), "*unknown*"), m_dialogs.offered.end());
    EXPECT_EQ(Boxes(), (std::vector<std::string>{leftOut, "No Corvellos selected for auto configuration."}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2); // nothing deleted, nothing added
}

// 400 lies above the 8 + 25 steps of the first two phases and below the 723 of the third, so the
// cancel can fall in phase 3 alone. What was stored by then stays in the database, while the
// export that would follow is skipped even though it was asked for.
TEST_F(AutoConfigure, ACancelInPhase3KeepsTheEarlierStationsAndWritesNoFile)
{
    // Phases 1 and 2 take far fewer steps; phase 3 is cancelled in the
    // second station.
    m_ui.cancelProgressAt = 400;
    m_doc->OnAutoConfig();
    EXPECT_EQ(Ranges().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(m_csv));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'FIC101'"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'AI3'"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'SEQ2'"), 1);
    EXPECT_GT(Scalar(u"SELECT COUNT(*) FROM DataItems"), 0);
}

// The options dialog comes before the database question: cancelling it shows no box at all.
// Answering No to the question leaves that one box and starts no progress phase.
TEST_F(AutoConfigure, CancelledDialogsAndADeclinedDatabaseEndTheCommandQuietly)
{
    m_dialogs.answer.reset();
    m_doc->AutoConfigure();
    EXPECT_TRUE(m_ui.boxes.empty());
    m_dialogs.answer = CAutoConfigDlgData{m_csv, true, false, false};
    m_ui.answers = {configuiseam::IDNO};
    m_doc->AutoConfigure();
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Ranges().empty());
}
