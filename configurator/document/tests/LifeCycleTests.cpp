/*
 * Drives the configurator document through opening, closing, creating, selecting, refreshing,
 * exporting and progress reporting, and checks what it asks of its surroundings. The document
 * talks to a recording main frame, a scripted UI and, in one test, a fake exporter, so the
 * assertions read those recorders as well as the document's own state. Scripted dialogs take their
 * replies from queues that a test fills before the call; an empty queue acts as a cancelled or
 * declined dialog. Recorders accumulate over a whole test, so expected counts depend on the order
 * of the steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "DocumentTestSupport.h"
#include "configurator/document/ClipboardFormats.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/db/CDataLink.h"

using namespace configdb;
using namespace configuiseam;
using configdoctest::DocumentTest;

namespace {

// A main window that records what the document asks of it.
class CRecordingFrame final : public configdoc::IMainFrame {
public:
    bool IsBusy() const override { return busy; }
    void UpdateDynamicMenus(const std::string& table, bool) override { menuTables.push_back(table); }
    bool SaveItemForm() override
    {
        ++formSaves;
        return saveSucceeds;
    }
    std::string GetListViewClass() const override { return "CItemListView"; }
    void PostShowViews(const std::string& list, const std::string& form) override
    {
        ++shownViews;
        // Both pane class names go into one string as "list|form", and an empty side means that
        // pane is not shown. "CItemListView|" is a list without a form, "|CDeviceView" a form
        // without a list.
        panes = list + "|" + form;
    }
    // The form name comes last, so a trailing '|' means there is no form pane. An empty string
    // means no views were requested yet.
    bool HasFormPane() const override { return !panes.empty() && panes.back() != '|'; }
    void ActivateFormView() override { ++formActivations; }
    void PostViewCommand(configdoc::EViewKind target, UINT command) override { commands.push_back({target, command}); }
    void ReinitViews() override { ++reinits; }
    void AddToRecentFileList(const std::string& path) override { recent.push_back(path); }

    bool busy = false;
    // The reply SaveItemForm gives the document; set it to false to imitate a form that refuses to
    // save.
    bool saveSucceeds = true;
    int formSaves = 0;
    int shownViews = 0;
    std::string panes;
    int formActivations = 0;
    int reinits = 0;
    std::vector<std::string> menuTables;
    std::vector<std::pair<configdoc::EViewKind, UINT>> commands;
    std::vector<std::string> recent;
};

} // namespace

// Fixture that puts the recording frame behind the document before each test body runs.
class LifeCycle : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        m_doc.SetMainFrame(&m_frame);
    }
    // The frame is a member of this class and is destroyed before the inherited document, so it
    // must be detached here or the document would keep a dangling pointer.
    void TearDown() override { m_doc.SetMainFrame(nullptr); }

    CRecordingFrame m_frame;
};

TEST_F(LifeCycle, OpenNamesTheDocumentAfterItsFile)
{
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    OpenDocument(false);
    EXPECT_EQ(m_doc.GetTitle(), "config.mdb");
    EXPECT_EQ(m_doc.GetPathName(), m_path);
    // One open adds exactly one recent-file entry, holding the full path rather than the title.
    EXPECT_EQ(m_frame.recent, std::vector<std::string>{m_path});
    ASSERT_NE(m_doc.GetRootLevel(), nullptr);
    EXPECT_NE(m_doc.LookupItem("Conversions"), nullptr);
    EXPECT_TRUE(m_doc.CanFileSaveAs());
    EXPECT_TRUE(m_doc.OnCloseDocument());
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    EXPECT_EQ(m_doc.GetRootLevel(), nullptr);
    EXPECT_FALSE(m_doc.CanFileSaveAs());
}

TEST_F(LifeCycle, CancelledDialogsLeaveTheDocument)
{
    OpenDocument(false);
    // Kept to compare addresses later: the same root pointer shows that the cancelled dialogs did
    // not reload the tree.
    CRootLevel* root = m_doc.GetRootLevel();
    m_doc.OnFileOpen(); // the open dialog cancelled
    m_doc.OnFileNew();  // the save dialog of the new database cancelled
    EXPECT_EQ(m_doc.GetTitle(), "config.mdb");
    EXPECT_EQ(m_doc.GetRootLevel(), root);
    EXPECT_TRUE(m_doc.IsConnected());
    EXPECT_EQ(m_frame.reinits, 0);
    EXPECT_TRUE(m_ui.boxes.empty());
}

TEST_F(LifeCycle, OpenOfABadFileThenNoLeavesAnUntitledDocument)
{
    OpenDocument(false);
    const std::string bad = m_dir.File("bad.mdb");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the document tries to open it.
    std::ofstream(bad) << "not a database";
    // The path is consumed by the open dialog and the answer by the question that follows the
    // failed connection, so both must be queued before OnFileOpen.
    m_ui.paths.push_back(bad);
    m_ui.answers = {IDNO};
    m_doc.OnFileOpen();
    // The provider's failure, then the question.
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    // rfind with position 0 finds a match only at the start, so this checks the prefix and leaves
    // the provider's own text after it open.
    EXPECT_EQ(m_ui.errorDialogs[0].message.rfind("Can't connect to data source '" + bad + "'.", 0), 0u);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Can't use file '" + bad + "'.\nDo you want to select different one ?");
    EXPECT_EQ(m_ui.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    // The previously open database is not restored: after the failure and No, the document is left
    // closed and the views have been reset once.
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    EXPECT_FALSE(m_doc.IsConnected());
    EXPECT_EQ(m_doc.GetRootLevel(), nullptr);
    EXPECT_EQ(m_frame.reinits, 1);
}

TEST_F(LifeCycle, NewDatabaseHasNoDevices)
{
    const std::string created = m_dir.File("new.mdb");
    m_ui.paths.push_back(created);
    m_doc.OnFileNew();
    ASSERT_TRUE(m_doc.IsConnected()) << m_doc.GetLastErrorText();
    EXPECT_EQ(m_doc.GetPathName(), created);
    // Asks the database itself through the session, so the check does not depend on what the item
    // tree has loaded.
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM Devices"), 0);
    EXPECT_EQ(m_frame.reinits, 1);
}

TEST_F(LifeCycle, ChangingTheCurrentItem)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    CTagItem* other = Add(RootLevel("AddressSpaceRoot"), 201, "E");
    ASSERT_TRUE(m_doc.SetCurrentItem(device->GetHandle(), nullptr));
    EXPECT_EQ(m_doc.GetCurrentParent(), device->GetParent()->GetHandle());
    EXPECT_EQ(m_frame.menuTables.back(), "Devices");
    // The question further down needs a pending change: the item is put into editing and the
    // document is flagged as modified.
    ASSERT_TRUE(m_doc.BeginEditItem(device));
    m_doc.SetModifiedFlag();
    // The same item again: nothing asked.
    EXPECT_TRUE(m_doc.SetCurrentItem(device->GetHandle(), nullptr));
    EXPECT_TRUE(m_ui.boxes.empty());
    // Another item: the question, and Cancel keeps the current one.
    EXPECT_FALSE(m_doc.SetCurrentItem(other->GetHandle(), nullptr));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "The data (Device) has been changed.\n\nDo you want to save the changes ?");
    EXPECT_EQ(m_ui.boxes[0].type, MB_YESNOCANCEL | MB_ICONQUESTION);
    EXPECT_EQ(m_doc.GetCurrentItem(), device->GetHandle());
    // No: the pending edit of the old item is dropped.
    m_ui.answers.push_back(IDNO);
    EXPECT_TRUE(m_doc.SetCurrentItem(other->GetHandle(), nullptr));
    EXPECT_EQ(device->GetEditState(), EDIT_NONE);
    // Answering No must bypass the form's save entirely, not merely ignore its result.
    EXPECT_EQ(m_frame.formSaves, 0);
    EXPECT_EQ(m_doc.GetHistory().back(), other->GetHandle());
    // A busy frame keeps the document open.
    m_frame.busy = true;
    EXPECT_FALSE(m_doc.OnCloseDocument());
    m_frame.busy = false;
}

TEST_F(LifeCycle, ClipboardFormatsCarryTheServerIdentity)
{
    OpenDocument(false);
    EXPECT_EQ(m_doc.GetClipboardFormatName(), "DUVIdodudorivav_{9BC87883-EEDA-11D3-9FDE-006067705B5A}");
    EXPECT_EQ(m_doc.GetDescriptorFormatName(), "DescriptorDUVIdodudorivav_{9BC87883-EEDA-11D3-9FDE-006067705B5A}");
    EXPECT_EQ(m_doc.GetDummyFormatName(), "DummyDUVIdodudorivav_{9BC87883-EEDA-11D3-9FDE-006067705B5A}");
    const UINT data = m_doc.GetClipboardFormat(configdoc::COPCDocument::FORMAT_DATA);
    EXPECT_NE(data, 0u);
    // Registering a clipboard format name that already exists returns the existing id, so equal
    // ids prove that the document registered exactly this name.
    EXPECT_EQ(configdoc::RegisterClipboardFormatByName(m_doc.GetClipboardFormatName()), data);
    EXPECT_NE(m_doc.GetClipboardFormat(configdoc::COPCDocument::FORMAT_DUMMY), data);
}

TEST_F(LifeCycle, NewItemsOpenInTheirFormOrAreRenamedInPlace)
{
    OpenDocument(false);
    configdoctest::CRecordingView tree(m_doc, configdoc::EViewKind::Tree);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    m_doc.SetContextItem(device->GetHandle());
    // Folders have a form: the new folder becomes the current item.
    CTagItem* folder = m_doc.InsertNewItem(40502, &tree);
    ASSERT_NE(folder, nullptr);
    // The insert itself moves the selection, brings the form forward and leaves the details pane
    // switched on; the test makes no SetCurrentItem call.
    EXPECT_EQ(m_doc.GetCurrentItem(), folder->GetHandle());
    EXPECT_EQ(m_frame.formActivations, 1);
    EXPECT_TRUE(GetSettingsOptions().m_DetailsView);
    // A stale context item inserts nothing.
    m_doc.SetContextItem(0x7FFFFFF0);
    EXPECT_EQ(m_doc.InsertNewItem(40502, &tree), nullptr);
}

TEST_F(LifeCycle, DynamicMenuCommandsActOnTheCurrentLevelsList)
{
    using configdoc::ID_DYNAMIC_NEW;
    using configdoc::ID_DYNAMIC_SHOW_COLUMN;
    using configdoc::ID_DYNAMIC_SORT_BY;
    // Id of the column that the show and sort commands below act on; it comes back as the 300 in
    // the recorded hints.
    constexpr UINT kName = 300;
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    ASSERT_TRUE(m_doc.SetCurrentItem(device->GetHandle(), nullptr));
    // Created after the item is selected, so the hints it records come from the menu commands
    // alone.
    configdoctest::CRecordingView view(m_doc);
    EXPECT_TRUE(m_doc.GetDynaMenuCommandState(ID_DYNAMIC_SHOW_COLUMN, kName, false).checked);
    EXPECT_TRUE(m_doc.GetDynaMenuCommandState(ID_DYNAMIC_SORT_BY, kName, false).checked);
    // Showing a column is a toggle: the first call hides it, which also disables sorting by it,
    // and the second call below brings it back.
    m_doc.OnDynaMenuCommand(ID_DYNAMIC_SHOW_COLUMN, kName, nullptr);
    EXPECT_FALSE(m_doc.GetDynaMenuCommandState(ID_DYNAMIC_SHOW_COLUMN, kName, false).checked);
    EXPECT_FALSE(m_doc.GetDynaMenuCommandState(ID_DYNAMIC_SORT_BY, kName, false).enabled); // hidden
    m_doc.OnDynaMenuCommand(ID_DYNAMIC_SHOW_COLUMN, kName, nullptr);
    m_doc.OnDynaMenuCommand(ID_DYNAMIC_SORT_BY, kName, nullptr);
    // Each line is a hint number followed by its details. Two column hints carry the column id and
    // its new state; the sort hint carries nothing more.
    EXPECT_EQ(view.Lines(), (std::vector<std::string>{"7 300 hidden", "7 300 shown", "6"}));

    EXPECT_TRUE(m_doc.GetDynaMenuCommandState(ID_DYNAMIC_NEW, 40502, false).enabled);
    CTagItem* folder = m_doc.InsertItem(device, 40502);
    m_doc.SetContextItem(folder->GetHandle());
    EXPECT_FALSE(m_doc.GetDynaMenuCommandState(ID_DYNAMIC_NEW, 40502, true).enabled); // not stored yet
}

TEST_F(LifeCycle, PanesOfItemsAndLevels)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    CTagItem* item = Add(device, 203, "X");
    // Held by reference, so the assignments below change the settings the document reads when it
    // picks the panes.
    CSettingsOpt& settings = GetSettingsOptions();
    // Each row pairs an item and the two pane settings with the expected "list|form" text. With
    // both settings at 0 the data item still shows its form, while the device follows the
    // settings: 0 and 1 give the list alone, 1 and 0 the form alone.
    const struct {
        CTagItem* item;
        int details, list;
        const char* panes;
    } cases[] = {
        {item, 1, 1, "|CDataItemView"}, // an item with a form: the form only
        {item, 0, 0, "|CDataItemView"},   {device, 1, 1, "CItemListView|CDeviceView"},
        {device, 0, 1, "CItemListView|"}, {device, 1, 0, "|CDeviceView"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panes);
        settings.m_DetailsView = c.details;
        settings.m_ListView = c.list;
        ASSERT_TRUE(m_doc.SetCurrentItem(c.item->GetHandle(), nullptr));
        EXPECT_EQ(m_frame.panes, c.panes);
        // Consecutive rows can use the same item, so the selection is cleared to make the next
        // SetCurrentItem a real change that picks the panes anew.
        ASSERT_TRUE(m_doc.SetCurrentItem(0, nullptr));
    }
    settings.m_DetailsView = 0;
    settings.m_ListView = 1;
    ASSERT_TRUE(m_doc.SetCurrentItem(device->GetHandle(), nullptr));
    // Starts from the list alone; the command must add the form for the item already selected,
    // without selecting it again.
    m_doc.OnDialogView();
    EXPECT_EQ(m_frame.panes, "CItemListView|CDeviceView");
    EXPECT_TRUE(m_doc.CurrentItemHasForm());
}

TEST(ProgressTexts, CaptionsAndLinesByKind)
{
    // Expected dialog parameters and text per operation kind, for the arguments "a" and "b" and a
    // requested range of 9. Kind 8 is the exception that gets range 0. Some kinds use just one
    // argument: 0 and 7 print 'b', while 1, 6, 8 and 10 print 'a'.
    const struct {
        int kind;
        UINT caption;
        UINT animation;
        LONG range;
        const char* line;
    } cases[] = {
        {0, 50030, 24630, 9, "Inserting 'b'"},
        {1, 50035, 24631, 9, "Deleting 'a'"},
        {2, 50031, 24630, 9, "From: 'a'\nTo: 'b'"},
        {3, 50032, 24632, 9, "From: 'a'\nTo: 'b'"},
        {4, 50033, 24630, 9, "From: 'a'\nTo: 'b'"},
        {5, 50034, 24630, 9, "From: 'a'\nTo: 'b'"},
        {6, 50037, 24633, 9, "Preparing for import from the file 'a'."},
        {7, 50036, 24634, 9, "Updating 'b'"},
        {8, 50038, 24634, 0, "Reading 'a'"},
        {9, 50034, 24630, 9, "Pass #a\nElement 'b'"},
        {10, 50033, 24630, 9, "\nItem 'a'"},
    };
    test::CTestStateDir state;
    configdoc::CVelmoraConfiguratorDoc doc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new recorder per row keeps the line count at one and stops parameters of an earlier
        // kind from carrying over.
        configdbtest::CRecordingProgress progress;
        doc.GetProgressParams(c.kind, progress, 9);
        const PROGRESS_DLG_PARAMS& params = progress.GetParams();
        EXPECT_EQ(params.captionId, c.caption);
        EXPECT_EQ(params.animationId, c.animation);
        EXPECT_EQ(params.range, c.range);
        EXPECT_EQ(params.operationKind, c.kind);
        EXPECT_EQ(params.templateId, 24604u);
        EXPECT_EQ(params.showDelayMs, 500u);
        EXPECT_EQ(params.minimumDisplayMs, 1000u);
        // The kind is not passed here. The text follows the operation kind that GetProgressParams
        // stored in the dialog, so that call has to come first.
        doc.FormatProgressText(progress, 2, "a", "b");
        ASSERT_EQ(progress.lines.size(), 1u);
        EXPECT_EQ(progress.lines[0], c.line);
        EXPECT_EQ(progress.position, 2);
    }
    // Another kind leaves the dialog as it was, and steps it with no line.
    configdbtest::CRecordingProgress unknown;
    PROGRESS_DLG_PARAMS params;
    // Set by hand because GetProgressParams does not fill in the dialog for this kind, and
    // FormatProgressText should still meet an unknown one.
    params.operationKind = 11;
    unknown.SetParams(params);
    doc.GetProgressParams(11, unknown, 9);
    EXPECT_EQ(unknown.GetParams().captionId, 0u);
    doc.FormatProgressText(unknown, 1, "a", "b");
    EXPECT_TRUE(unknown.lines.empty());
}

TEST(ProgressTexts, LongPathsAreShortenedToTheirLine)
{
    test::CTestStateDir state;
    configdoc::CVelmoraConfiguratorDoc doc;
    // A 100-character item path: first segment, "...", the last ones.
    const std::string longPath =
        "\\\\Address Space\\" + std::string(30, 'D') + "\\" + std::string(30, 'F') + "\\" + std::string(22, 'X');
    // 16 characters for the prefix, first segment and separator, then 30 + 1 + 30 + 1 + 22 make
    // 100, so the limit of 100 further down is an exact fit.
    ASSERT_EQ(longPath.size(), 100u);
    configdbtest::CRecordingProgress progress;
    doc.GetProgressParams(2, progress, 1);
    doc.FormatProgressText(progress, 1, longPath, longPath);
    // The two lines have different room, 52 for "From" and 53 for "To". Here both give the same
    // text of 2 + 13 + 1 + 3 + 1 + 22 = 42 characters; keeping the 'F' segment too would need 31
    // more, 73 in all.
    const std::string first = configdoc::COPCDocument::ShortenPathText(longPath, 52, "\\\\", '\\');
    const std::string second = configdoc::COPCDocument::ShortenPathText(longPath, 53, "\\\\", '\\');
    EXPECT_EQ(progress.lines[0], "From: '" + first + "'\nTo: '" + second + "'");
    EXPECT_LE(first.size(), 52u);
    EXPECT_EQ(first, "\\\\Address Space\\...\\" + std::string(22, 'X'));
    EXPECT_EQ(second, first);
    EXPECT_EQ(configdoc::COPCDocument::ShortenPathText(longPath, 100, "\\\\", '\\'), longPath);
    // A last segment longer than the room stays whole.
    const std::string longLast = "\\\\A\\" + std::string(70, 'Y');
    // The limit is not a hard cap: the result has 71 characters against 52. The prefix, the first
    // segment and the "..." are all dropped, leaving one separator before the last segment.
    EXPECT_EQ(configdoc::COPCDocument::ShortenPathText(longLast, 52, "\\\\", '\\'), "\\" + std::string(70, 'Y'));
}

TEST_F(LifeCycle, RefreshCommands)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    CTagItem* item = Add(device, 203, "X");
    // Global Refresh without changes asks nothing and rebuilds the tree.
    m_doc.OnGlobalRefresh();
    EXPECT_TRUE(m_ui.boxes.empty());
    EXPECT_EQ(m_frame.formActivations, 1);
    // With changes it asks, and No keeps the tree.
    device = m_doc.FindChildLevel(RootLevel("AddressSpaceRoot"), "Devices", "D");
    item = m_doc.FindChildItem(device->AsLevel(), "DataItemsRoot", "X");
    m_doc.SetModifiedFlag();
    CRootLevel* root = m_doc.GetRootLevel();
    m_doc.OnGlobalRefresh();
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    // MB_DEFBUTTON2 makes No the default button, so pressing Enter by reflex does not discard the
    // changes.
    EXPECT_EQ(m_ui.boxes[0].type, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
    EXPECT_EQ(m_doc.GetRootLevel(), root);
    EXPECT_TRUE(m_doc.IsModified());
    // Cleared so that the selections below raise no question of their own; the count of two boxes
    // later relies on that.
    m_doc.SetModifiedFlag(false);

    // Subtree Refresh: only for a level; pending edits below it ask first.
    ASSERT_TRUE(m_doc.SetCurrentItem(item->GetHandle(), nullptr));
    EXPECT_FALSE(m_doc.CanSubtreeRefresh());
    ASSERT_TRUE(m_doc.SetCurrentItem(device->GetHandle(), nullptr));
    EXPECT_TRUE(m_doc.CanSubtreeRefresh());
    // The edit is on the child while its parent is the current item, which shows that the check
    // looks below the refreshed level.
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    configdoctest::CRecordingView view(m_doc);
    m_doc.OnSubtreeRefresh(); // No to 50243
    // Declining must stop before any view is told to reload.
    EXPECT_TRUE(view.hints.empty());
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[1].text, "Document data in the subtree is being edited and you have requested to reload them. "
                                  "Do you want to proceed with reloading and lose the changes?");
    m_ui.answers.push_back(IDYES);
    m_doc.OnSubtreeRefresh();
    EXPECT_EQ(view.Lines(), (std::vector<std::string>{"16 D", "2 D"}));
    // The children are fetched again through the device instead of using the old item pointer,
    // since the reload replaces what lies below the level. X was stored, so it returns, without
    // its pending edit.
    ASSERT_EQ(device->AsLevel()->GetItems().size(), 1u);
    EXPECT_EQ(device->AsLevel()->GetItems()[0]->GetEditState(), EDIT_NONE);
    EXPECT_EQ(m_doc.GetDisplayTitle(), "config.mdb");
}

namespace {

// An exporter that writes one line per table and can be cancelled.
class CFakeExporter final : public configdoc::IDatabaseExporter {
public:
    // The path works both ways: it arrives with the document's proposed name and leaves with the
    // chosen one. An empty chosen name plays a cancelled dialog and leaves the path alone.
    bool ChooseFile(std::string& path) override
    {
        proposed = path;
        if (chosen.empty()) return false;
        path = chosen;
        return true;
    }
    void ExportTable(CDataAccessBase& table, db::CSession&, std::ostream& out, IProgressDialog&) override
    {
        // Thrown before the table is recorded or written, so a cancelAfter of 3 lets three tables
        // through and cancels on the fourth call.
        if (tables.size() == cancelAfter) throw CUserException();
        tables.push_back(table.GetOwnName());
        out << table.GetOwnName() << "\n";
    }

    std::string proposed;
    std::string chosen;
    std::vector<std::string> tables;
    // High enough to stand for no cancellation.
    size_t cancelAfter = 1000;
};

std::string FileText(const std::string& path)
{
    // A file that cannot be opened gives an empty string, so comparing with expected content also
    // catches a missing file.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(LifeCycle, ExportAllWritesEachTableOnceAndCancelKeepsTheOldFile)
{
    OpenDocument(false);
    CFakeExporter exporter;
    EXPECT_FALSE(m_doc.CanExportAll());
    m_doc.SetDatabaseExporter(&exporter);
    EXPECT_TRUE(m_doc.CanExportAll());
    m_doc.OnExportAll(); // the file dialog cancelled
    // The proposal is the database's file name with its extension replaced: config.mdb becomes
    // config.txt.
    EXPECT_EQ(exporter.proposed, "config.txt");
    EXPECT_TRUE(exporter.tables.empty());

    exporter.chosen = m_dir.File("all.txt");
    // Existing content at the target makes an early overwrite visible: a cancelled export must
    // leave it as it was, even though three tables were already written to the stream.
    std::ofstream(exporter.chosen) << "kept";
    exporter.cancelAfter = 3;
    m_doc.OnExportAll();
    EXPECT_EQ(FileText(exporter.chosen), "kept");
    EXPECT_TRUE(m_ui.boxes.empty());

    // The cancelled run left three names behind, and the cancel check compares against this list's
    // size, so it is emptied before the full run.
    exporter.tables.clear();
    exporter.cancelAfter = 1000;
    m_doc.OnExportAll();
    EXPECT_EQ(std::count(exporter.tables.begin(), exporter.tables.end(), "Folders"), 1);
    for (const std::string& table : exporter.tables) EXPECT_EQ(table.find('_'), std::string::npos) << table; // no clone
    EXPECT_EQ(std::count(exporter.tables.begin(), exporter.tables.end(), "Root"), 0);
    // Checks that the file now starts with the first exported table, so the old "kept" text has
    // been replaced.
    EXPECT_EQ(FileText(exporter.chosen).substr(0, exporter.tables[0].size()), exporter.tables[0]);
    // Nothing with ".exporting" in its name may remain in the directory after one cancelled and
    // one completed export.
    for (const auto& entry : m_dir.Entries()) EXPECT_EQ(entry.find(".exporting"), std::string::npos) << entry;
    // The exporter is local to this test and the document outlives it, so the pointer is taken
    // back before it dangles.
    m_doc.SetDatabaseExporter(nullptr);
}

TEST_F(LifeCycle, SaveAsIsForDatabaseFilesOnly)
{
    const std::string udl = m_dir.File("link.udl");
    // Creates a data link file that refers to the database, giving the document a second way to be
    // opened.
    ASSERT_EQ(db::CDataLink::Write(win::Utf8ToUtf16(udl), u"config.mdb"), S_OK);
    ASSERT_TRUE(m_doc.OnOpenDocument(udl)) << m_doc.GetLastErrorText();
    // The document keeps the path of the link file, not of the database behind it, and Save As is
    // refused for it.
    EXPECT_EQ(m_doc.GetPathName(), udl);
    EXPECT_FALSE(m_doc.CanFileSaveAs());
    // Opening the database file directly on the same document makes Save As available, so the
    // answer follows the current path and not the earlier one.
    ASSERT_TRUE(m_doc.OnOpenDocument(m_path));
    EXPECT_TRUE(m_doc.CanFileSaveAs());
}
