/*
 * Drives a document through opening, closing, creating, changing the current item and inserting,
 * with a recording frame in place of the main window. The fixture attaches the frame to m_doc
 * before each test, and the document's requests to the window then show up as counters and lists.
 * Dialogs are answered from m_ui: paths and answers are queued before the call, and the boxes
 * shown are read afterwards. The tests check the document's state and the recorded requests
 * together.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DocumentTestSupport.h"
#include "configurator/app/document/ClipboardFormats.h"
#include "configurator/database/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"

using namespace configdb;
using configdbtest::DocumentTest;

namespace {

// A main window that records what the document asks of it.
class CRecordingFrame final : public configdoc::IMainFrame {
public:
    // Answers with a public flag, so that a test can make the window busy between two calls and
    // watch what the document then refuses.
    bool IsBusy() const override { return busy; }
    void UpdateDynamicMenus(const std::string& table, bool) override { menuTables.push_back(table); }
    bool SaveItemForm() override
    {
        // Counts the request even if it is told to fail, so formSaves shows whether the document
        // asked at all.
        ++formSaves;
        return saveSucceeds;
    }
    void ShowItemViews() override { ++shownViews; }
    void ActivateFormView() override { ++formActivations; }
    // Only records the command; nothing is sent to a view.
    void PostViewCommand(configdoc::EViewKind target, UINT command) override { commands.push_back({target, command}); }
    void ReinitViews() override { ++reinits; }
    void AddToRecentFileList(const std::string& path) override { recent.push_back(path); }

    bool busy = false;
    bool saveSucceeds = true;
    int formSaves = 0;
    int shownViews = 0;
    int formActivations = 0;
    int reinits = 0;
    std::vector<std::string> menuTables;
    std::vector<std::pair<configdoc::EViewKind, UINT>> commands;
    std::vector<std::string> recent;
};

} // namespace

class LifeCycle : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        // Comes after the base set-up and before anything is opened, so the requests made while
        // opening are recorded too.
        m_doc.SetMainFrame(&m_frame);
    }
    // m_frame belongs to this derived fixture and is destroyed before the base part with m_doc.
    // Detaching it here keeps the document from calling a frame that is gone.
    void TearDown() override { m_doc.SetMainFrame(nullptr); }

    CRecordingFrame m_frame;
};

TEST_F(LifeCycle, OpenNamesTheDocumentAfterItsFile)
{
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    OpenDocument(false);
    EXPECT_EQ(m_doc.GetTitle(), "config.mdb");
    EXPECT_EQ(m_doc.GetPathName(), m_path);
    // Exactly one entry, with the full path and not the short title.
    EXPECT_EQ(m_frame.recent, std::vector<std::string>{m_path});
    ASSERT_NE(m_doc.GetRootLevel(), nullptr);
    EXPECT_NE(m_doc.LookupItem("Conversions"), nullptr);
    EXPECT_TRUE(m_doc.CanFileSaveAs());
    EXPECT_TRUE(m_doc.OnCloseDocument());
    // Closing brings back the state before the first open: the title, no root level, and Save As
    // disabled.
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    EXPECT_EQ(m_doc.GetRootLevel(), nullptr);
    EXPECT_FALSE(m_doc.CanFileSaveAs());
}

TEST_F(LifeCycle, CancelledDialogsLeaveTheDocument)
{
    OpenDocument(false);
    // The pointer is compared afterwards: an equal address shows that the levels were not loaded
    // anew.
    CRootLevel* root = m_doc.GetRootLevel();
    m_doc.OnFileOpen();   // the open dialog cancelled
    m_doc.OnFileNew();    // the save dialog of the new database cancelled
    EXPECT_EQ(m_doc.GetTitle(), "config.mdb");
    EXPECT_EQ(m_doc.GetRootLevel(), root);
    EXPECT_TRUE(m_doc.IsConnected());
    // No reinit and no box: a cancelled dialog must not disturb the views or ask anything.
    EXPECT_EQ(m_frame.reinits, 0);
    EXPECT_TRUE(m_ui.boxes.empty());
}

TEST_F(LifeCycle, OpenOfABadFileThenNoLeavesAnUntitledDocument)
{
    OpenDocument(false);
    const std::string bad = m_dir.File("bad.mdb");
    std::ofstream(bad) << "not a database";
    // The next file dialog takes this path; IDNO then answers the question whether to choose
    // another file, which ends the attempts.
    m_ui.paths.push_back(bad);
    m_ui.answers = {IDNO};
    m_doc.OnFileOpen();
    // The provider's failure, then the question.
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    // rfind with position 0 is a prefix test: it returns 0 only if the message starts with this
    // text, whatever the provider adds behind it.
    EXPECT_EQ(m_ui.errorDialogs[0].message.rfind("Can't connect to data source '" + bad + "'.", 0), 0u);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Can't use file '" + bad + "'.\nDo you want to select different one ?");
    EXPECT_EQ(m_ui.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    // The database that was open before is not brought back after the failure, and the views are
    // told once to start again.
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
    // Queries the new file through the session instead of the document's tree, so the check covers
    // what is really stored.
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM Devices"), 0);
    EXPECT_EQ(m_frame.reinits, 1);
}

TEST_F(LifeCycle, ChangingTheCurrentItem)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    CTagItem* other = Add(RootLevel("AddressSpaceRoot"), 201, "E");
    ASSERT_TRUE(m_doc.SetCurrentItem(device->GetHandle(), nullptr));
    // The parent follows the current item, and the frame is given the item's table name for its
    // menus.
    EXPECT_EQ(m_doc.GetCurrentParent(), device->GetParent()->GetHandle());
    EXPECT_EQ(m_frame.menuTables.back(), "Devices");
    ASSERT_TRUE(m_doc.BeginEditItem(device));
    // Together with BeginEditItem this makes a pending change, without which the next switch would
    // have nothing to ask.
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
    // Answering No must not reach the form's save, so the counter stays at zero.
    EXPECT_EQ(m_frame.formSaves, 0);
    EXPECT_EQ(m_doc.GetHistory().back(), other->GetHandle());
    // A busy frame keeps the document open.
    m_frame.busy = true;
    // IsBusy alone is enough to refuse the close. The flag is taken back afterwards so that it
    // does not outlast the check.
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
    // Registering the same name again must give the same number, which is how two documents with
    // equal names can share clipboard data.
    EXPECT_EQ(configdoc::RegisterClipboardFormatByName(m_doc.GetClipboardFormatName()), data);
    EXPECT_NE(m_doc.GetClipboardFormat(configdoc::COPCDocument::FORMAT_DUMMY), data);
}

TEST_F(LifeCycle, NewItemsOpenInTheirFormOrAreRenamedInPlace)
{
    OpenDocument(false);
    configdbtest::CRecordingView tree(m_doc, configdoc::EViewKind::Tree);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    // The context item tells InsertNewItem where the new item goes; here it is the device.
    m_doc.SetContextItem(device->GetHandle());
    // Folders have a form: the new folder becomes the current item.
    CTagItem* folder = m_doc.InsertNewItem(40502, &tree);
    ASSERT_NE(folder, nullptr);
    // The new folder is current and the form view was asked for once; the details setting is on,
    // as the form needs a place to show.
    EXPECT_EQ(m_doc.GetCurrentItem(), folder->GetHandle());
    EXPECT_EQ(m_frame.formActivations, 1);
    EXPECT_TRUE(GetSettingsOptions().m_DetailsView);
    // A stale context item inserts nothing.
    m_doc.SetContextItem(0x7FFFFFF0);
    // The handle belongs to no item, so the insertion must return null instead of falling back to
    // the current item.
    EXPECT_EQ(m_doc.InsertNewItem(40502, &tree), nullptr);
}
