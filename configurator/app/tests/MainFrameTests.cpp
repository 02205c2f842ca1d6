// The configurator's main window as a user meets it: start-up, title,
// menus of the editions, panes and view changes, the command routing,
// dynamic menus, About and what an exit leaves in the registry.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "configurator/app/dialogs/CCompactRepairDlg.h"
#include "configurator/app/dialogs/CDBPropertiesDlg.h"
#include "configurator/app/common/CDynaMenu.h"
#include "configurator/app/frame/CRecentFileList.h"
#include "configurator/app/common/MenuTable.h"
#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "configurator/monitor/COPCServerConnect.h"
#include "platform/db/CDataLink.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/Unprivileged.h"

namespace configapp {
namespace {

using test::IsEnabled;
using test::RunCommand;

// Every test gets its own template database, plant.mdb, and starts the application itself with
// Start(). TearDown() stops whatever still runs, so a test may also call Stop() and Start() to
// play a restart; registry and files stay the same in between.
class Configurator : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        // The registry names come before anything else, because WriteActivePair() writes through
        // them even before Start().
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
    }
    void TearDown() override { Stop(); }

    // The edition is set before InitInstance(), since it decides which document class and menus
    // are made. The reference returned is good until Stop(); after a restart the new one has to be
    // used.
    CMainFrame& Start(const std::vector<std::string>& args, bool oem = false)
    {
        test::App().SetOemEdition(oem);
        EXPECT_TRUE(test::App().InitInstance(args));
        test::Settle();
        return *test::App().GetMainFrame();
    }
    // Exit as the user closes the window (Make Active is declined).
    void Stop()
    {
        // A test that stopped by itself comes here again from TearDown(): there is no frame then,
        // and ShutDown() has to stand the second call.
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
    }
    // Dereferences the application's document, so it may be used between Start() and Stop() only.
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }

    configdb::CTagLevel* AddressSpace() { return test::AddressSpace(Doc()); }
    configdb::CTagItem* AddDevice(const char* name) { return test::AddDevice(Doc(), name); }
    void MakeCurrent(configdb::CTagItem* item)
    {
        // A failed ASSERT leaves this helper, not the calling test, which goes on with the failure
        // recorded.
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(Doc().SetCurrentItem(item->GetHandle(), nullptr));
        test::Settle();
    }
    // Stores the pair a start without arguments reads. Call it before Start() to choose the
    // database that opens.
    static void WriteActivePair(const std::string& fileName, const std::string& dataLink)
    {
        configdb::CServerConfigurationOpt pair;
        pair.m_strFileName = fileName;
        pair.m_strDataLinkName = dataLink;
        ASSERT_TRUE(pair.Save());
    }

    // The display first: processes started with a test's state directory end with it.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    // Records message boxes and file dialogs and gives the answers queued in it. Answers must be
    // queued before the step that opens the dialog, as that step blocks until the dialog closes.
    test::CDialogAnswers m_answers;
    std::string m_path;
};

// Brings the title up to date first, so the result doesn't depend on when the window would do so
// itself.
std::string Title(CMainFrame& frame)
{
    frame.UpdateTitle();
    return frame.GetTitle().utf8_string();
}

TEST_F(Configurator, StartOpensTheNamedFile)
{
    // The active pair names another file that doesn't even exist, so a connected plant.mdb proves
    // that the argument wins.
    WriteActivePair(m_dir.File("other.mdb"), "");
    CMainFrame& frame = Start({m_path});
    EXPECT_TRUE(Doc().IsConnected());
    EXPECT_EQ(Title(frame), "plant.mdb - Velmora Configurator");
    EXPECT_TRUE(frame.IsShown());
    EXPECT_TRUE(m_answers.messages.empty());
}

// The picture of the main window: on the database VELMORA_PICTURE_DATABASE
// names (scripts/screenshots makes the demonstration database for the
// README) or else on a fixture, saved where VELMORA_PICTURE names or else
// among the test artifacts.
TEST_F(Configurator, ThePictureOfTheMainWindow)
{
    const char* database = std::getenv("VELMORA_PICTURE_DATABASE");
    const char* picture = std::getenv("VELMORA_PICTURE");
    CMainFrame& frame = Start({database ? database : m_path});
    // Added to the fixture only; a database from the environment is left as it is and must already
    // have a device, or the check below ends the test.
    if (database == nullptr) AddDevice("Boiler");
    frame.SetSize(40, 40, 1000, 720); // the first window's size
    // The first device is the current item: its list and its form show.
    configdb::CTagLevel* space = AddressSpace();
    ASSERT_NE(space, nullptr);
    ASSERT_FALSE(space->GetLevels().empty());
    MakeCurrent(space->GetLevels().front().get());
    EXPECT_TRUE(test::SaveScreenshot(frame, picture ? picture : ::test::TestArtifactPath("configurator-main.png")));
}

TEST_F(Configurator, WithoutAFileTheActiveDatabaseOpens)
{
    // The data link wins over the file name.
    const std::string linked = m_dir.File("linked.mdb");
    configdbtest::WriteTemplate(linked);
    const std::string udl = m_dir.File("active.udl");
    ASSERT_EQ(db::CDataLink::Write(win::Utf8ToUtf16(udl), win::Utf8ToUtf16(linked)), S_OK);
    // Both names are set and both files exist, so the order of preference alone decides. The
    // document then goes by the name of the link, not by that of the database behind it.
    WriteActivePair(m_path, udl);
    CMainFrame& frame = Start({});
    EXPECT_EQ(Doc().GetPathName(), udl);
    EXPECT_EQ(Title(frame), "active.udl - Velmora Configurator");
}

TEST_F(Configurator, AMissingActiveDatabaseEndsUntitledAfterItsMessage)
{
    // Nothing creates gone.mdb. The start itself must still succeed, which Start() checks: the
    // window stays usable without a database.
    WriteActivePair(m_dir.File("gone.mdb"), "");
    CMainFrame& frame = Start({});
    EXPECT_FALSE(Doc().IsConnected());
    EXPECT_FALSE(m_answers.messages.empty());
    EXPECT_EQ(Title(frame), "Untitled - Velmora Configurator");
}

TEST_F(Configurator, AWriteProtectedFileShowsReadOnlyInTheTitle)
{
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    // The question comes up during the start, so its answer has to wait in the queue beforehand.
    m_answers.messageAnswers.push_back(wxID_YES); // open it read-only
    // As a user whom the file's mode binds (root writes any file).
    ::test::CUnprivilegedScope unprivileged({m_state.Path(), m_dir.Path()});
    CMainFrame& frame = Start({m_path});
    EXPECT_TRUE(Doc().IsConnected());
    EXPECT_EQ(Title(frame), "plant.mdb (READ ONLY) - Velmora Configurator");
}

// The bar's menus as table lines: popups as id 0 with their caption,
// separators as id 0 without.
void Collect(wxMenu& menu, int depth, std::vector<std::string>& lines)
{
    for (wxMenuItem* item : menu.GetMenuItems()) {
        // Separators and entries numbered by wxWidgets have negative ids and count as 0; the
        // others are turned back into the table's command numbers.
        const UINT id = item->GetId() >= 0 && !item->IsSeparator() ? CommandId(item->GetId()) : 0;
        // These three stand for menus filled at run time. The window shows them as submenus, the
        // table as single lines, so they keep their id and their changing contents are not
        // followed.
        const bool placeholder = id == 40100 || id == 40101 || id == 40102;
        std::string line = std::to_string(depth) + " " + std::to_string(item->IsSubMenu() && !placeholder ? 0 : id) +
                           " " + (item->IsSeparator() ? "" : item->GetItemLabel().utf8_string());
        lines.push_back(line);
        if (item->IsSubMenu() && !placeholder) Collect(*item->GetSubMenu(), depth + 1, lines);
    }
}

std::vector<std::string> MenuLines(wxMenuBar& bar)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < bar.GetMenuCount(); ++i) {
        // The bar's own captions are depth 0 with id 0, just as the table writes them; their
        // entries start at depth 1.
        lines.push_back("0 0 " + bar.GetMenuLabel(i).utf8_string());
        Collect(*bar.GetMenu(i), 1, lines);
    }
    return lines;
}

// The expected lines, in the format of MenuLines(). For the standard edition the OEM entries are
// left out here by their caption.
std::vector<std::string> TableLines(bool oem)
{
    std::vector<std::string> lines;
    int skipDepth = -1;
    const auto& table = MainMenuTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const MENU_LINE& line = table[i];
        // Drops what lies below a skipped entry. If that entry is at depth 1, lines of depth 2 and
        // more are passed over, and the next line of depth 1 ends the skipping and is looked at
        // normally.
        if (skipDepth >= 0 && line.depth > skipDepth) continue;
        skipDepth = -1;
        std::string caption = line.caption ? line.caption : "";
        // GTK shows the keys it binds only, not "Alt+Left Arrow".
        if (caption.find(" Arrow") != std::string::npos) caption = caption.substr(0, caption.find('\t'));
        if (!oem && (caption == "&Corvello" || caption == "&Auto Config...")) {
            skipDepth = line.depth;
            // The separator has already been added as the last line. This relies on the table
            // having one directly before "&Auto Config...".
            if (caption == "&Auto Config...") lines.pop_back(); // and its separator
            continue;
        }
        lines.push_back(std::to_string(line.depth) + " " + std::to_string(line.id) + " " + caption);
    }
    return lines;
}

TEST_F(Configurator, MenusAreTheTableAsTheEditionShowsIt)
{
    for (bool oem : {false, true}) {
        SCOPED_TRACE(oem ? "OEM" : "standard");
        CMainFrame& frame = Start({m_path}, oem);
        const auto shown = MenuLines(*frame.GetMenuBar());
        const auto table = TableLines(oem);
        EXPECT_EQ(shown.size(), table.size());
        // Runs to the shorter length, so a difference in size still leads to the first line that
        // differs. ASSERT stops there, as the lines after a missing one would all be shifted.
        for (size_t i = 0; i < std::min(shown.size(), table.size()); ++i) ASSERT_EQ(shown[i], table[i]) << "line " << i;
        // Looks for the popup by caption and for one of its commands by id, so an entry left
        // behind under another caption would be noticed in the standard edition.
        const bool hasCorvello = frame.GetMenuBar()->GetMenu(0)->FindItem("&Corvello") != wxNOT_FOUND ||
                                 frame.GetMenuBar()->FindItem(WxId(32831)) != nullptr;
        EXPECT_EQ(hasCorvello, oem);
        EXPECT_EQ(frame.GetMenuBar()->FindItem(WxId(ID_AUTO_CONFIG)) != nullptr, oem);
        EXPECT_EQ(frame.GetDataToolbar()->FindById(WxId(ID_AUTO_CONFIG)) != nullptr, oem);
        // Commands nothing handles are disabled; the document's are not.
        for (UINT id : {32797u, 32806u, 57603u, 40014u, 57667u}) EXPECT_FALSE(IsEnabled(frame, id)) << id;
        EXPECT_TRUE(IsEnabled(frame, ID_FILE_OPEN));
        // The next round starts the other edition, so the application has to be down by then.
        Stop();
    }
}

// Opening a menu updates its entries; every entry the window marks with a
// check is a check item, so no update asserts.
TEST_F(Configurator, EveryMenuUpdatesWithoutAnAssertion)
{
    CMainFrame& frame = Start({m_path});
    // Static because the assert handler is a plain function pointer: its lambda can't capture a
    // local. Being static, the list keeps its contents between runs and is cleared first.
    static std::vector<std::string> failures;
    failures.clear();
    const wxAssertHandler_t previous =
        wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString& cond, const wxString& msg) {
            failures.push_back((cond + ": " + msg).utf8_string());
        });
    wxMenuBar& bar = *frame.GetMenuBar();
    // Sends the update events that opening the menu would send, with the frame as their source.
    for (size_t i = 0; i < bar.GetMenuCount(); ++i) bar.GetMenu(i)->UpdateUI(&frame);
    // The old handler is back before the checks, so a failing one doesn't leave this handler
    // installed for other tests.
    wxSetAssertHandler(previous);
    // The message is evaluated on failure only, so front() is not reached with an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(bar.IsChecked(WxId(ID_VIEW_STATUS_BAR)));
}

// The file commands reach their transfers: each asks for its file first.
TEST_F(Configurator, TheEditionsDocumentRunsItsFileTransfersAndMonitorConnection)
{
    CMainFrame& frame = Start({m_path});
    // The standard edition must not get the OEM document; the second half of the test expects
    // exactly that class.
    EXPECT_EQ(dynamic_cast<configauto::CCorvelloConfiguratorDoc*>(&Doc()), nullptr);
    for (UINT id : {UINT(ID_EXPORT_ALL), UINT(configdoc::ID_EXPORT_CSV_FIRST), UINT(configdoc::ID_IMPORT_CSV_FIRST)}) {
        // Compared with the count before the command, since the counter runs on through the loop.
        const int before = m_answers.fileDialogs;
        ASSERT_TRUE(IsEnabled(frame, id)) << id;
        RunCommand(frame, id);
        EXPECT_EQ(m_answers.fileDialogs, before + 1) << id;
    }
    EXPECT_NE(dynamic_cast<configmonitor::COPCServerConnect*>(test::App().MakeMonitorConnection().get()), nullptr);
    Stop();

    CMainFrame& oem = Start({m_path}, true);
    auto* oemDoc = dynamic_cast<configauto::CCorvelloConfiguratorDoc*>(&Doc());
    ASSERT_NE(oemDoc, nullptr);
    // Relies on the Corvello commands having consecutive ids from export to reimport.
    for (UINT id = configauto::ID_FILE_CORVELLO_EXPORT_CSV; id <= configauto::ID_FILE_CORVELLO_REIMPORT_CSV; ++id)
        EXPECT_TRUE(IsEnabled(oem, id)) << id;
    // The OEM document hands its Auto Config options back before they are saved.
    oemDoc->GetAutoConfigOptions().manualIPs = "10.0.0.7";
    Stop();
    // Reads the options again from where they are stored, so the address must have travelled from
    // the document into the saved options during Stop().
    configdb::GetConfiguratorOptions().Load();
    EXPECT_EQ(configdb::GetConfiguratorOptions().m_CorvelloManualIPs, "10.0.0.7");
}

TEST_F(Configurator, ConnectionPropertiesShowTheFileItsPropertiesAndTheProvider)
{
    CMainFrame& frame = Start({m_path});
    // Set inside the answer and checked at the end: a failed ASSERT in the answer leaves just the
    // answer, and a dialog that never opened would otherwise pass unnoticed.
    bool shown = false;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        auto* properties = dynamic_cast<CDBPropertiesDlg*>(&dialog);
        ASSERT_NE(properties, nullptr);
        shown = true;
        EXPECT_EQ(properties->FileName()->GetValue().utf8_string(), m_path);
        wxListCtrl& list = *properties->Properties();
        ASSERT_EQ(list.GetItemCount(), 7);
        EXPECT_EQ(list.GetItemText(1, 0), "Data Source");
        EXPECT_EQ(list.GetItemText(1, 1).utf8_string(), m_path);
        EXPECT_EQ(list.GetItemText(2, 0), "Journal Mode");
        EXPECT_EQ(list.GetItemText(3, 0), "Mode");
        // The value column must be wide enough for the whole path, which is as long as the
        // temporary folder makes it.
        EXPECT_GE(list.GetColumnWidth(1), list.GetTextExtent(list.GetItemText(1, 1)).x);
        EXPECT_NE(properties->Provider()->GetValue().Find(", "), wxNOT_FOUND);
        // Queued, so the dialog closes from its own loop after this answer has returned.
        // QueueEvent() takes ownership of the event, hence the new without a delete.
        dialog.GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, wxID_CANCEL));
    });
    ASSERT_TRUE(IsEnabled(frame, ID_DB_PROPERTIES));
    RunCommand(frame, ID_DB_PROPERTIES);
    EXPECT_TRUE(shown);
}

TEST_F(Configurator, CompactRepairKeepsABackupAndReloadsTheViews)
{
    CMainFrame& frame = Start({m_path});
    ASSERT_NE(AddDevice("Before"), nullptr);
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        auto* compact = dynamic_cast<CCompactRepairDlg*>(&dialog);
        ASSERT_NE(compact, nullptr);
        // The defaults with an open database: that database is chosen, the field for another file
        // is off and a backup is made. OK is then pressed without changing anything.
        EXPECT_TRUE(compact->Connected()->IsEnabled());
        EXPECT_TRUE(compact->Connected()->GetValue());
        EXPECT_FALSE(compact->File()->IsEnabled());
        EXPECT_TRUE(compact->Backup()->GetValue());
        EXPECT_TRUE(test::SaveScreenshot(dialog, ::test::TestArtifactPath("compact-repair.png")));
        dialog.GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, wxID_OK));
    });
    RunCommand(frame, ID_COMPACT_REPAIR);
    test::Settle();
    EXPECT_EQ(m_answers.PendingActions(), 0u);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    // rfind() with position 0 tests the beginning only; the message may go on after this sentence.
    EXPECT_EQ(m_answers.messages[0].rfind("Database '" + m_path + "' has been successfuly compacted/repaired.", 0), 0u)
        << m_answers.messages[0];
    // The backup takes the database's name with the extension replaced: plant.mdb becomes
    // plant.~db in the same folder.
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("plant.~db")));
    // The tree was read again from the compacted file.
    ASSERT_TRUE(Doc().IsConnected());
    // Fetched after the run: the views were reloaded, so a pointer to the earlier tree must not be
    // used here.
    configdb::CTagLevel* space = AddressSpace();
    ASSERT_NE(space, nullptr);
    std::vector<std::string> names;
    for (const auto& level : space->GetLevels()) names.push_back(level->GetName());
    EXPECT_EQ(names, std::vector<std::string>{"Before"});
}

TEST_F(Configurator, CompactRepairWithoutADatabaseOffersOtherFilesOnly)
{
    const std::string other = m_dir.File("other.mdb");
    configdbtest::WriteTemplate(other);
    CMainFrame& frame = Start({m_path});
    // Closes the database but not the window, which is the state in which the dialog can't offer
    // the connected file.
    Doc().CloseDatabase();
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        auto* compact = dynamic_cast<CCompactRepairDlg*>(&dialog);
        ASSERT_NE(compact, nullptr);
        EXPECT_FALSE(compact->Connected()->IsEnabled());
        EXPECT_TRUE(compact->Other()->GetValue());
        // The field is usable at once because "other" is already chosen, without a click on it.
        EXPECT_TRUE(compact->File()->IsEnabled());
        // "Use blank password" disables the password.
        EXPECT_EQ(compact->Password()->IsEnabled(), !compact->BlankPassword()->GetValue());
        // The file named is not the one opened at the start, so the message below shows which of
        // the two was worked on.
        compact->File()->SetValue(wxString::FromUTF8(other));
        compact->Backup()->SetValue(false);
        dialog.GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, wxID_OK));
    });
    RunCommand(frame, ID_COMPACT_REPAIR);
    test::Settle();
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0].rfind("Database '" + other + "' has been successfuly", 0), 0u)
        << m_answers.messages[0];
    // The counterpart of the test above: without the tick no other.~db may be left.
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("other.~db")));
}

// The File menu's recent files as it shows them when it opens.
std::vector<std::string> RecentFileItems(CMainFrame& frame)
{
    wxMenu* file = frame.GetMenuBar()->GetMenu(0);
    // The entries are brought up to date when the menu opens, so the event is sent by hand;
    // reading the menu without it could give an earlier state.
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, file);
    open.SetEventObject(&frame);
    frame.GetEventHandler()->ProcessEvent(open);
    std::vector<std::string> items;
    // Ids without an entry are passed over, so the result has as many lines as the menu shows. An
    // empty list still gives one, the disabled "Recent File".
    for (UINT id = ID_FILE_MRU_FILE1; id < ID_FILE_MRU_FILE1 + CRecentFileList::kDefaultSize; ++id)
        if (wxMenuItem* item = file->FindChildItem(WxId(id))) items.push_back(item->GetItemLabel().utf8_string());
    return items;
}

std::string RecentItem(int number, const std::string& path)
{
    // The number behind the ampersand is the key of the entry, counted from 1.
    return "&" + std::to_string(number) + " " + CRecentFileList::DisplayName(path);
}

TEST_F(Configurator, RecentFilesAreKeptAndOpenedFromTheFileMenu)
{
    CMainFrame& empty = Start({});
    EXPECT_EQ(RecentFileItems(empty), std::vector<std::string>{"Recent File"});
    EXPECT_FALSE(IsEnabled(empty, ID_FILE_MRU_FILE1));
    Stop();

    const std::string other = m_dir.File("other.mdb");
    configdbtest::WriteTemplate(other);
    CMainFrame& frame = Start({m_path});
    // Opened second and therefore listed first; plant.mdb moves down to number 2.
    ASSERT_TRUE(Doc().OnOpenDocument(other));
    EXPECT_EQ(RecentFileItems(frame), (std::vector<std::string>{RecentItem(1, other), RecentItem(2, m_path)}));
    // Plus 1 is the second entry, plant.mdb. Opening it turns the order round instead of adding a
    // third line.
    RunCommand(frame, ID_FILE_MRU_FILE1 + 1);
    EXPECT_EQ(Title(frame), "plant.mdb - Velmora Configurator");
    EXPECT_EQ(RecentFileItems(frame), (std::vector<std::string>{RecentItem(1, m_path), RecentItem(2, other)}));
    // An entry that no longer opens leaves the list after its message.
    ASSERT_EQ(std::remove(other.c_str()), 0);
    // After the swap the second entry is other.mdb, whose file has just been deleted.
    RunCommand(frame, ID_FILE_MRU_FILE1 + 1);
    EXPECT_FALSE(m_answers.messages.empty());
    EXPECT_EQ(RecentFileItems(frame), std::vector<std::string>{RecentItem(1, m_path)});
    Stop();
    EXPECT_EQ(configdb::GetProfileString("Recent File List", "File1", ""), m_path);
    // The default "none" tells a value that is absent from one stored empty: the dropped entry
    // must not leave a File2 behind.
    EXPECT_EQ(configdb::GetProfileString("Recent File List", "File2", "none"), "none");

    // No argument and no active pair, so nothing opens by itself; the list can only come from what
    // the last exit stored.
    CMainFrame& again = Start({});
    EXPECT_FALSE(Doc().IsConnected());
    ASSERT_TRUE(IsEnabled(again, ID_FILE_MRU_FILE1));
    RunCommand(again, ID_FILE_MRU_FILE1);
    EXPECT_TRUE(Doc().IsConnected());
    EXPECT_EQ(Title(again), "plant.mdb - Velmora Configurator");
}

TEST(RecentFiles, ALongPathShowsItsTailWithinThirtyCharacters)
{
    // In the second case the tail from "/plants" makes 27 characters with the "/..." before it;
    // "/databases" would add 10 and pass the 30. In the third the file name alone has 31 and is
    // shown uncut, without its folders.
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/data/plant.mdb", "/data/plant.mdb"},
        {"/home/someone/databases/plants/north/plant.mdb", "/.../plants/north/plant.mdb"},
        {"/home/someone/a-database-with-a-long-name.mdb", "a-database-with-a-long-name.mdb"},
    };
    for (const auto& c : cases) EXPECT_EQ(CRecentFileList::DisplayName(c.path), c.shown) << c.path;
}

TEST(Editions, TheOemNameInAnyCaseWithOrWithoutExe)
{
    // The last part of the path decides, and it must match as a whole: a "2" at the end, a further
    // extension, or the name as a folder don't count.
    const struct {
        const char* path;
        bool oem;
    } cases[] = {
        {"/opt/bin/CorvelloEthernetConfigurator", true},
        {"CORVELLOETHERNETCONFIGURATOR.EXE", true},
        {"/x/corvelloethernetconfigurator.exe", true},
        {"/x/CorvelloEthernetConfigurator2", false},
        {"/x/CorvelloEthernetConfigurator.exe.bak", false},
        {"/CorvelloEthernetConfigurator/VelmoraConfigurator", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsOemExecutableName(c.path), c.oem) << c.path;
}

TEST_F(Configurator, TheModeInForceHidesTheListAndAModeWithoutAListShowsIt)
{
    CMainFrame& frame = Start({m_path});
    // A device as the current item gives the right side its two rows; the steps below take the
    // list row away and bring it back.
    MakeCurrent(AddDevice("D1"));
    ASSERT_EQ(frame.GetRightSplitter().GetRowCount(), 2); // list over the device's form
    ASSERT_NE(frame.GetListView(), nullptr);
    EXPECT_TRUE(test::IsChecked(frame, ID_VIEW_DETAILS));

    // One command, three results: from details it changes the mode, with the list mode in force it
    // removes the list, and without a list it shows it again. The steps run through them in this
    // order.
    RunCommand(frame, ID_VIEW_LIST); // another mode: applied, the list stays
    test::Settle();
    ASSERT_NE(frame.GetListView(), nullptr);
    EXPECT_EQ(frame.GetListView()->GetListMode(), 3);
    EXPECT_EQ(configdb::GetSettingsOptions().m_ListViewStyle, 3u);

    RunCommand(frame, ID_VIEW_LIST); // the mode in force: the list goes
    test::Settle();
    EXPECT_EQ(frame.GetListView(), nullptr);
    EXPECT_EQ(frame.GetRightSplitter().GetRowCount(), 1);
    // Only the flag for the list is cleared. Its style stays at 3, and so the list can come back
    // in that mode.
    EXPECT_EQ(configdb::GetSettingsOptions().m_ListView, 0);
    EXPECT_TRUE(IsEnabled(frame, ID_VIEW_LIST));
    EXPECT_FALSE(test::IsChecked(frame, ID_VIEW_LIST));

    RunCommand(frame, ID_VIEW_LIST); // without a list: the list comes back in that mode
    test::Settle();
    ASSERT_NE(frame.GetListView(), nullptr);
    EXPECT_EQ(frame.GetListView()->GetListMode(), 3);
    EXPECT_EQ(configdb::GetSettingsOptions().m_ListView, 1);
}

TEST_F(Configurator, DraggingTheSashToTheEdgeClosesTheFormRowAndTurnsTheDetailsOff)
{
    CMainFrame& frame = Start({m_path});
    // A fixed size, so that the sash and the point below the window lie on the display.
    frame.SetSize(40, 40, 800, 600);
    MakeCurrent(AddDevice("D1"));
    CViewChanger& right = frame.GetRightSplitter();
    ASSERT_EQ(right.GetRowCount(), 2);
    test::Settle();
    // Two pixels below the sash's position, to press on the sash and not on the edge of the pane
    // above it.
    const wxPoint sash = right.ClientToScreen(wxPoint(right.GetClientSize().x / 2, right.GetSashPosition() + 2));
    // 20 pixels beyond the lower edge, so the form row is left with no height.
    const wxPoint bottom = right.ClientToScreen(wxPoint(right.GetClientSize().x / 2, right.GetClientSize().y + 20));
    wxUIActionSimulator mouse;
    // Press, move and release are settled one by one; sent together, the splitter might get the
    // move before it has taken the press.
    mouse.MouseMove(sash);
    test::Settle();
    mouse.MouseDown();
    test::Settle();
    mouse.MouseMove(bottom);
    test::Settle();
    mouse.MouseUp();
    // The row may close some time after the release, so this waits for it, at most five seconds.
    EXPECT_TRUE(test::PumpUntil([&] { return right.GetRowCount() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(right.GetPaneView(0)->GetViewClass(), kListViewClass);
    EXPECT_EQ(configdb::GetSettingsOptions().m_DetailsView, 0);
    // The options object is shared by the whole process and outlives the window, so the value is
    // put back by hand.
    configdb::GetSettingsOptions().m_DetailsView = 1;
}

TEST_F(Configurator, NextPaneGoesFromTheTreeToTheRightAndBack)
{
    CMainFrame& frame = Start({m_path});
    ASSERT_EQ(frame.GetRightSplitter().GetRowCount(), 1);
    // There are two panes here, the tree and one on the right. Next goes through them in a circle,
    // and Previous from the tree therefore also ends on the right.
    frame.SetActiveView(frame.GetTreeView());
    RunCommand(frame, ID_NEXT_PANE);
    EXPECT_EQ(frame.GetActiveView(), frame.GetRightSplitter().GetPaneView(0));
    RunCommand(frame, ID_NEXT_PANE);
    EXPECT_EQ(frame.GetActiveView(), frame.GetTreeView());
    RunCommand(frame, ID_PREV_PANE);
    EXPECT_EQ(frame.GetActiveView(), frame.GetRightSplitter().GetPaneView(0));
}

TEST_F(Configurator, ShowViewsWithOneAndTwoClassesAndTheChangerKeepsItsViews)
{
    CMainFrame& frame = Start({m_path});
    CViewChanger& right = frame.GetRightSplitter();
    CPaneView* list = right.GetPaneView(0);
    ASSERT_EQ(list->GetViewClass(), kListViewClass);

    // Row numbers start at 0, so with a single row 1 is out of range; the call must refuse and not
    // add a row.
    EXPECT_FALSE(right.ReplaceView("CDeviceForm", 1)); // row 1 of one row
    frame.OnShowViews(kListViewClass, "CDeviceForm");
    ASSERT_EQ(right.GetRowCount(), 2);
    EXPECT_EQ(right.GetPaneView(0), list);
    EXPECT_EQ(right.GetPaneView(1)->GetViewClass(), "CDeviceForm");

    // An empty class name leaves its row out, and the other view takes the whole height.
    frame.OnShowViews("", "CDeviceForm"); // the form alone
    ASSERT_EQ(right.GetRowCount(), 1);
    EXPECT_EQ(right.GetPaneView(0)->GetViewClass(), "CDeviceForm");
    EXPECT_FALSE(list->IsShown());

    frame.OnShowViews(kListViewClass, ""); // list, form, list: the same list window
    // Compares the window itself, not its class: the list was hidden and is shown again, so what a
    // user had set in it survives.
    EXPECT_EQ(right.GetPaneView(0), list);
    EXPECT_TRUE(list->IsShown());
    EXPECT_EQ(right.GetKeptViews().size(), 2u);
    // Asking for the view already there counts as success, not as a failure to replace.
    EXPECT_TRUE(right.ReplaceView(kListViewClass, 0)); // what it shows already
}

TEST_F(Configurator, TheMonitorRowTakesAbout100PixelsWithoutAStoredSize)
{
    CMainFrame& frame = Start({m_path});
    // The precondition: with a stored height the pane would open with that one and the 100 pixels
    // would say nothing.
    ASSERT_EQ(configdb::GetPositionOptions().m_SpltYSize, 0);
    frame.ShowMonitorPane();
    test::Settle();
    ASSERT_TRUE(frame.IsMonitorShown());
    ASSERT_NE(frame.GetMonitorView(), nullptr);
    // A tolerance of 12 pixels, as the pane doesn't get exactly the height the splitter was asked
    // for.
    EXPECT_NEAR(frame.GetMonitorView()->GetSize().y, 100, 12);
    // The pane is made active on purpose: when it goes, the active view must move to the tree and
    // not stay with a hidden window.
    frame.SetActiveView(frame.GetMonitorView());
    frame.HideMonitorPane();
    EXPECT_FALSE(frame.IsMonitorShown());
    EXPECT_EQ(frame.GetActiveView(), frame.GetTreeView());
}

TEST_F(Configurator, GeometryAndToolbarsComeBackAfterARestart)
{
    {
        CMainFrame& frame = Start({m_path});
        frame.SetSize(30, 40, 700, 520);
        RunCommand(frame, ID_TOGGLE_DATA_TOOLBAR);
        test::Settle();
        EXPECT_FALSE(test::IsChecked(frame, ID_TOGGLE_DATA_TOOLBAR));
        // Stopped inside the block, so the old frame's reference ends with it. What the second
        // start shows has to come from the stored settings.
        Stop();
    }
    CMainFrame& frame = Start({m_path});
    EXPECT_EQ(frame.GetSize(), wxSize(700, 520));
    // Both bars are checked: hiding the data toolbar must not take the standard one with it after
    // the restart.
    EXPECT_FALSE(frame.GetAuiManager().GetPane(frame.GetDataToolbar()).IsShown());
    EXPECT_TRUE(frame.GetAuiManager().GetPane(frame.GetStandardToolbar()).IsShown());
}

// A list view that takes Open itself, to show that the active view comes
// before the document.
class COpeningList : public CStandInView {
public:
    COpeningList(wxWindow* parent, configdoc::COPCDocument& document)
        : CStandInView(parent, document, kListViewClass, true)
    {
        // The handler doesn't skip the event, so the command ends here and the document never sees
        // it.
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { ++opened; }, WxId(ID_FILE_OPEN));
    }
    int opened = 0;
};

TEST_F(Configurator, CommandsGoToTheActiveViewBeforeTheDocument)
{
    // Registered before Start(), as the list view is created during the start. It takes the place
    // of the class registered under this name.
    test::App().GetViewClasses().Register(kListViewClass, [](wxWindow* parent, configdoc::COPCDocument& document) {
        return new COpeningList(parent, document);
    });
    CMainFrame& frame = Start({m_path});
    auto* list = dynamic_cast<COpeningList*>(frame.GetRightSplitter().GetPaneView(0));
    ASSERT_NE(list, nullptr);
    frame.SetActiveView(list);
    RunCommand(frame, ID_FILE_OPEN);
    EXPECT_EQ(list->opened, 1);
    // No file dialog means that the document was not asked as well.
    EXPECT_EQ(m_answers.fileDialogs, 0);
    // From the tree the document opens its file dialog.
    frame.SetActiveView(frame.GetTreeView());
    RunCommand(frame, ID_FILE_OPEN);
    EXPECT_EQ(list->opened, 1);
    EXPECT_GE(m_answers.fileDialogs, 1);
    Stop();
    // The registered classes belong to the application, which the following tests use too, so the
    // normal ones are put back once the window is gone.
    RegisterViewClasses(test::App().GetViewClasses());
}

TEST_F(Configurator, NewOffersTheTypesOfTheLevelAndCtrlFInsertsAFolder)
{
    CMainFrame& frame = Start({m_path});
    configdb::CTagItem* device = AddDevice("D1");
    MakeCurrent(device);
    // The insert buttons tell what they insert.
    EXPECT_EQ(frame.GetDataToolbar()->GetToolShortHelp(WxId(40502)), "New 'Folder'");
    // An empty list offers nothing to select.
    EXPECT_FALSE(IsEnabled(frame, ID_SELECT_ALL));
    std::vector<UINT> ids = frame.GetDynamicMenus().insert.GetCommandIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 40502u), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 203u), ids.end());
    EXPECT_TRUE(IsEnabled(frame, 40502));
    // The level is looked up by its handle before and after the command, so no pointer into the
    // tree has to survive the insertion.
    const size_t before = Doc().GetDatabase().FindLevel(device->GetHandle())->GetLevels().size();
    RunCommand(frame, 40502); // what Ctrl+F runs
    test::Settle();
    EXPECT_EQ(Doc().GetDatabase().FindLevel(device->GetHandle())->GetLevels().size(), before + 1);

    // The virtual root offers nothing to insert.
    MakeCurrent(Doc().GetRootLevel());
    // An empty menu holds one disabled placeholder, so its popup is never without an entry.
    EXPECT_EQ(frame.GetDynamicMenus().insert.GetCommandIds(), std::vector<UINT>{ID_NOTHING});
    EXPECT_EQ(frame.GetDynamicMenus().insert.GetPopup()->FindItemByPosition(0)->GetItemLabel(), "(nothing)");
    EXPECT_FALSE(IsEnabled(frame, ID_NOTHING));
}

// The tree's context menu as it opens twice: "New" becomes a popup of the
// item types with ids of its own, released at the next opening, and its
// commands insert under the tree's context item.
TEST_F(Configurator, AContextMenusNewIsBuiltAfreshAtEachOpening)
{
    CMainFrame& frame = Start({m_path});
    configdb::CTagItem* device = AddDevice("D1");
    MakeCurrent(device);
    CDMInsertTree insert;
    insert.SetContext(&Doc().GetTablesDef());
    insert.SetContextName(device->GetTable()->GetOwnName());
    CDynaMenuRegistry& registry = CDynaMenuRegistry::Get();
    std::vector<UINT> previous;
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        // Set anew at each opening, because the commands of this menu insert under the context
        // item and not under the current one.
        Doc().SetContextItem(device->GetHandle()); // as the tree does for its menu
        wxMenu context;
        context.Append(WxId(40000), "&Delete");
        // A plain entry with the placeholder id. AttachToContextMenu() replaces it at its position
        // with a submenu and keeps the caption.
        context.Append(WxId(40102), "New");
        ASSERT_TRUE(insert.AttachToContextMenu(context));
        wxMenuItem* popup = context.FindItemByPosition(1);
        ASSERT_TRUE(popup->IsSubMenu());
        EXPECT_EQ(popup->GetItemLabel(), "New");
        ASSERT_GT(insert.Build(), 1);
        const std::vector<UINT> ids = insert.GetCommandIds();
        // An id of the last opening may be given out again, but one that is not in use now must no
        // longer lead anywhere. In the first round the list is empty.
        for (UINT id : previous) {
            const bool stillUsed = std::find(ids.begin(), ids.end(), id) != ids.end();
            EXPECT_TRUE(stillUsed || registry.Lookup(id) == nullptr) << id;
        }
        UINT folderCommand = 0;
        // The ids are allocated at run time and differ between openings, so the folder command
        // can't be known beforehand. LookupData() gives the key behind each id, and 40502 is the
        // folder's.
        for (UINT id : ids) {
            EXPECT_GE(id, CDynaMenuRegistry::kFirstDynamicId);
            EXPECT_LE(id, CDynaMenuRegistry::kLastDynamicId);
            EXPECT_EQ(registry.Lookup(id), &insert) << id;
            UINT key = 0;
            if (insert.LookupData(id, key) && key == 40502) folderCommand = id;
        }
        ASSERT_NE(folderCommand, 0u);
        EXPECT_TRUE(IsEnabled(frame, folderCommand));
        const size_t before = Doc().GetDatabase().FindLevel(device->GetHandle())->GetLevels().size();
        RunCommand(frame, folderCommand);
        test::Settle();
        EXPECT_EQ(Doc().GetDatabase().FindLevel(device->GetHandle())->GetLevels().size(), before + 1);
        // Back to the device, so the second opening starts from the same item as the first.
        MakeCurrent(device);
        previous = ids;
    }
    // Without a context item the tree's "New" is off.
    Doc().SetContextItem(0);
    EXPECT_FALSE(IsEnabled(frame, previous.front()));
}

TEST(DynamicMenus, IdsWrapFrom3000To2000PastIdsInUse)
{
    test::App();
    CDynaMenuRegistry& registry = CDynaMenuRegistry::Get();
    CDMArrangeColumns holder;
    // With 2000 and 2001 taken and 2999 next, the ids run 2999, 3000, wrap to 2000, and pass over
    // both taken ones to give 2002.
    registry.Map(2000, &holder);
    registry.Map(2001, &holder);
    registry.SetNextDynamicId(2999);
    EXPECT_EQ(registry.AllocateDynamicId(), 2999u);
    EXPECT_EQ(registry.AllocateDynamicId(), 3000u);
    EXPECT_EQ(registry.AllocateDynamicId(), 2002u);
    // The registry is shared and keeps the holder's address, so the ids are released before the
    // holder goes. The counter returns to the start for later tests.
    registry.UnmapAll(&holder);
    registry.SetNextDynamicId(2000);
}

TEST_F(Configurator, ColumnMenuIdsAreReleasedBeforeTheyAreRegisteredAgain)
{
    Start({m_path});
    MakeCurrent(AddDevice("D1"));
    // The menus below take their entries from these definitions, so they must be there before a
    // context is set.
    Doc().EnsureColumnDefinitions();
    CDMArrangeColumns header;
    header.SetContext(&Doc().GetColumnDefinitions());
    header.SetContextName("Devices");
    ASSERT_GT(header.Build(), 0);
    const std::vector<UINT> first = header.GetCommandIds();
    // The ids are released before the entries are cleared; the loop below checks that no old id
    // still points at this menu.
    header.UnregisterAll();
    header.Clear();
    for (UINT id : first) EXPECT_EQ(CDynaMenuRegistry::Get().Lookup(id), nullptr) << id;
    // Building again must register every new id for this menu, whether or not it gets the same
    // numbers as before.
    header.Build();
    for (UINT id : header.GetCommandIds()) EXPECT_EQ(CDynaMenuRegistry::Get().Lookup(id), &header) << id;
    // "Show/hide columns" leaves the first column out; "Sort by" has it.
    CDMArrangeIcons sortBy;
    sortBy.SetContext(&Doc().GetColumnDefinitions());
    sortBy.SetContextName("Devices");
    // The first column makes the difference of one. The header is built once more here, without
    // being cleared by the test.
    EXPECT_EQ(sortBy.Build(), header.Build() + 1);
}

TEST_F(Configurator, AboutShowsTheVersion)
{
    CMainFrame& frame = Start({m_path});
    std::string version;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        version = dialog.FindWindow(1067)->GetLabel().utf8_string();
        // Ends the dialog directly, so this test doesn't depend on its OK button.
        dialog.EndModal(wxID_OK);
    });
    RunCommand(frame, ID_APP_ABOUT);
    EXPECT_EQ(version, "Version 3,0,0,1");
}

std::vector<std::string> ValueNames(HKEY hive, const std::string& path)
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    // A key that doesn't exist gives an empty list, the same as a key without values; the exit
    // test accepts either.
    if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // In and out: the call takes the size of the buffer and returns the length of the name
        // without its NUL, so it must be set again in every round.
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

TEST_F(Configurator, ExitLeavesNoOptionAndKeepsAPairMadeActiveMeanwhile)
{
    WriteActivePair(m_path, "");
    Start({});
    const std::string other = m_dir.File("elsewhere.mdb");
    // A separate process writes the file name while the configurator is running, as another
    // program would, behind the back of the options already loaded.
    const std::string command = std::string(REG_TOOL) +
                                " add \"HKLM\\Software\\Veltrix\\VelmoraDA and VelmoraAE\\Configuration\"" +
                                " /v FileName /t REG_SZ /d \"" + other + "\" /f >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Make Active is declined on closing, so the exit must not write its own file name over the
    // one stored meanwhile.
    Stop();
    // A fresh object, filled from the registry, and not one that still holds the values written at
    // the start.
    configdb::CServerConfigurationOpt pair;
    pair.Load();
    EXPECT_EQ(pair.m_strFileName, other);
    // Nothing was changed between start and exit, so none of these sections may hold a value
    // afterwards.
    for (const char* section :
         {"AppSizeAndPosition", "Settings", "CSVImportExportOptions", "MultiplyDialogOptions", "Options", "BarState"})
        EXPECT_TRUE(
            ValueNames(HKEY_CURRENT_USER, std::string("Software\\Veltrix\\Velmora Configurator\\") + section).empty())
            << section;
}

// The program as a user starts it, with the database's path; its window
// is found by its title on the display.
TEST_F(Configurator, TheProgramOpensTheFileNamedOnItsCommandLine)
{
    const std::string script = m_dir.File("start.sh");
    // The program runs in the background while xdotool waits up to 30 seconds for a visible window
    // with exactly this title. The search result is saved before the kill, which would overwrite
    // it, and becomes the exit code of the script.
    std::ofstream(script)
        << "\"$1\" \"$2\" >/dev/null 2>&1 &\n"
           "program=$!\n"
           "timeout 30 xdotool search --sync --onlyvisible --name '^plant.mdb - Velmora Configurator$' >/dev/null\n"
           "found=$?\n"
           "kill $program\n"
           "exit $found\n";
    // The script's arguments are the program and the database; the result is 0 only if the window
    // was found.
    EXPECT_EQ(std::system(("sh " + script + " " + CONFIGURATOR_PROGRAM + " " + m_path).c_str()), 0);
}

TEST(Editions, TheOemEditionRunsFromAHardLink)
{
    const std::string program = CONFIGURATOR_PROGRAM;
    // The linked name lies in the same folder as the program: the path up to and including its
    // last slash, with the OEM name behind it.
    const std::string oem = program.substr(0, program.find_last_of('/') + 1) + "CorvelloEthernetConfigurator";
    struct stat standard = {}, linked = {};
    ASSERT_EQ(stat(program.c_str(), &standard), 0);
    ASSERT_EQ(stat(oem.c_str(), &linked), 0) << oem;
    // The same inode in the same folder means one file under two names, so both editions run the
    // same program and differ by the name alone.
    EXPECT_EQ(standard.st_ino, linked.st_ino);
    EXPECT_TRUE(IsOemExecutableName(oem));
}

} // namespace
} // namespace configapp
