// The configurator as a person drives it: clicks and keys that travel the
// toolkit's focus and the main window's command routing (never a handler
// called directly), and what the tree, the list, the files and another
// program reading the database see afterwards.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>

#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "configurator/app/dialogs/CStartDBUpgradeDlg.h"
#include "configurator/app/CWxConfigUI.h"
#include "configurator/app/tests/UserPathSupport.h"
#include "configurator/app/views/list/CDragDropListView.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {
namespace {

using namespace test;
using configdb::CTagItem;
using configdb::CTagLevel;

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file chooser answered with the names a user types, in turn; with
// none left it is cancelled. Everything around it (the replace question,
// the extension) runs as in the program.
class CTypedFileNames : public CWxConfigUI {
public:
    explicit CTypedFileNames(wxWindow* owner) : m_former(configuiseam::SetConfigUI(this)) { SetOwner(owner); }
    ~CTypedFileNames() override { configuiseam::SetConfigUI(m_former); }
    std::deque<std::string> names;
    int choosers = 0;

protected:
    bool ChooseFile(wxString& path, const wxString&, const wxString&, long) override
    {
        ++choosers;
        if (names.empty()) return false;
        path = wxString::FromUTF8(names.front());
        names.pop_front();
        return true;
    }

private:
    configuiseam::IConfigUI* m_former;
};

// Click a row of the list, then give a command by key, accelerator, menu
// or the row's context menu: it acts on that row, not on the tree's level.
TEST_F(UserPath, ACommandActsOnTheListRowClickedLast)
{
    enum class EAfter { Deleted, Copied, Renaming };
    const struct {
        const char* how;
        std::function<void()> give;
        EAfter after;
    } cases[] = {
        {"Delete key", [] { Press(WXK_DELETE); }, EAfter::Deleted},
        {"Ctrl+Del", [] { Press(WXK_DELETE, wxMOD_CONTROL); }, EAfter::Deleted},
        {"Edit menu Delete",
         [] {
             Press('e', wxMOD_ALT);
             Press('d');
         },
         EAfter::Deleted},
        {"context menu Delete",
         [this] {
             CPressInTheMenu choose('d');
             ClickRow("Cnt009", wxMOUSE_BTN_RIGHT);
         },
         EAfter::Deleted},
        {"Ctrl+C", [] { Press('c', wxMOD_CONTROL); }, EAfter::Copied},
        {"context menu Copy",
         [this] {
             CPressInTheMenu choose('c');
             ClickRow("Cnt009", wxMOUSE_BTN_RIGHT);
         },
         EAfter::Copied},
        {"Ctrl+R", [] { Press('r', wxMOD_CONTROL); }, EAfter::Renaming},
        {"context menu Rename",
         [this] {
             CPressInTheMenu choose('r');
             ClickRow("Cnt009", wxMOUSE_BTN_RIGHT);
         },
         EAfter::Renaming},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        CTagItem* device = Demo();
        ClickNode(device);
        ASSERT_EQ(Doc().GetCurrentItem(), device->GetHandle());
        ClickRow("Cnt009");
        EXPECT_EQ(List()->GetSelectedCount(), 1);
        m_answers.messages.clear();
        m_answers.messageAnswers = {wxID_YES};
        c.give();
        Settle();
        switch (c.after) {
        case EAfter::Deleted:
            ASSERT_EQ(m_answers.messages.size(), 1u);
            EXPECT_EQ(m_answers.messages[0],
                      "Are you sure you want to delete Data Item '\\\\Address Space\\Demo\\Cnt009' ?");
            EXPECT_EQ(ChildNames(device), std::vector<std::string>{"Cnt001"});
            EXPECT_EQ(RowOf("Cnt009"), -1);
            break;
        case EAfter::Copied: {
            EXPECT_TRUE(m_answers.messages.empty());
            // Pasted into the device: a copy of the item, not of the device.
            ClickNode(device);
            Press('v', wxMOD_CONTROL);
            Settle();
            const std::vector<std::string> names = ChildNames(device);
            EXPECT_EQ(names.size(), 3u);
            EXPECT_EQ(Space()->GetLevels().size(), 1u);
            break;
        }
        case EAfter::Renaming:
            EXPECT_NE(List()->GetList().GetEditControl(), nullptr);
            EXPECT_EQ(Tree().GetTree().GetEditControl(), nullptr);
            EXPECT_EQ(device->GetEditState(), configdb::EDIT_NONE);
            Press(WXK_ESCAPE);
            break;
        }
        // The next case starts afresh.
        TearDown();
        SetUp();
    }
}

// A click on the selected node starts an edit of its label a little later;
// when the node goes meanwhile (deleted by the Delete key, or a new
// device's form reset), no edit starts on a node that is no more (the
// control asserts on an invalid one) and nothing else is edited.
TEST_F(UserPath, ANodeThatGoesWhileItsLabelEditIsPending)
{
    enum class EGoes { ByDeleteKey, ByResetOfTheNewForm };
    for (EGoes goes : {EGoes::ByDeleteKey, EGoes::ByResetOfTheNewForm}) {
        SCOPED_TRACE(goes == EGoes::ByDeleteKey ? "Delete key" : "Reset of a new device's form");
        ClickNode(Space());
        CTagItem* node = nullptr;
        if (goes == EGoes::ByDeleteKey) {
            node = AddDevice(Doc(), "Demo");
            Settle();
            Tree().GetTree().Expand(Tree().FindNode(Space()->GetHandle()));
            Settle();
            // Selected by key, so that the click on it is a first click, not a double one.
            Press(WXK_DOWN);
        } else {
            Press('d', wxMOD_CONTROL);
            node = Space()->GetLevels().back().get();
            // The new device's form has the focus: the tree takes it by F6.
            for (int pane = 0; pane < 4 && !Tree().GetTree().HasFocus(); ++pane) Press(WXK_F6);
            ASSERT_TRUE(Tree().GetTree().HasFocus());
        }
        ASSERT_EQ(Doc().GetCurrentItem(), node->GetHandle());
        const DWORD handle = node->GetHandle();
        ASSERT_EQ(Tree().GetTree().GetSelection(), Tree().FindNode(handle));
        static std::vector<std::string> failures;
        failures.clear();
        const wxAssertHandler_t previous =
            wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString& cond, const wxString& msg) {
                failures.push_back((cond + ": " + msg).utf8_string());
            });
        ClickNode(Tree().FindNode(handle));
        if (goes == EGoes::ByDeleteKey) {
            m_answers.messageAnswers = {wxID_YES};
            Press(WXK_DELETE);
        } else {
            wxWindow* reset = Form()->FindWindow(WxId(ID_FORM_RESET));
            ASSERT_NE(reset, nullptr);
            Click(*reset, wxPoint(reset->GetClientSize().x / 2, reset->GetClientSize().y / 2));
        }
        EXPECT_FALSE(Tree().FindNode(handle).IsOk());
        // Past the control's delay before the edit.
        bool waited = false;
        wxTimer delay;
        delay.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { waited = true; });
        delay.StartOnce(1500);
        PumpUntil([&] { return waited; });
        Settle();
        wxSetAssertHandler(previous);
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_EQ(Tree().GetTree().GetEditControl(), nullptr);
        EXPECT_EQ(ShellQuery(m_path, "SELECT count(*) FROM Devices"), "0");
    }
}

// Ctrl+R on a clicked row, a new name typed, then Escape: the row, the item
// and the stored row keep the old name (the row is not even written again),
// and nothing is left being edited.
TEST_F(UserPath, EscapeCancelsARenameInTheList)
{
    CTagItem* device = Demo();
    ClickNode(device);
    const std::string stored = "SELECT * FROM DataItemsRoot WHERE Name = 'Cnt009'";
    const std::string before = ShellQuery(m_path, stored);
    ASSERT_NE(before, "");
    ClickRow("Cnt009");
    Press('r', wxMOD_CONTROL);
    ASSERT_NE(List()->GetList().GetEditControl(), nullptr);
    wxUIActionSimulator().Text("Renamed");
    Settle();
    ASSERT_EQ(List()->GetList().GetEditControl()->GetValue(), "Renamed");
    Press(WXK_ESCAPE);
    EXPECT_EQ(List()->GetList().GetEditControl(), nullptr);
    EXPECT_GE(RowOf("Cnt009"), 0);
    EXPECT_EQ(RowOf("Renamed"), -1);
    EXPECT_EQ(ChildNames(device), (std::vector<std::string>{"Cnt001", "Cnt009"}));
    for (const auto& child : Doc().GetDatabase().FindLevel(device->GetHandle())->GetItems())
        EXPECT_EQ(child->GetEditState(), configdb::EDIT_NONE) << child->GetName();
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_EQ(ShellQuery(m_path, "SELECT group_concat(Name) FROM (SELECT Name FROM DataItemsRoot ORDER BY Name)"),
              "Cnt001,Cnt009");
    EXPECT_EQ(ShellQuery(m_path, stored), before); // not written again either
}

// A level made from the tree by its accelerator shows in the tree at once.
TEST_F(UserPath, ALevelInsertedFromTheTreeShowsInTheTree)
{
    CTagItem* device = AddDevice(Doc(), "Demo");
    Settle();
    const struct {
        const char* how;
        CTagItem* parent;
        int key;
    } cases[] = {
        {"Ctrl+D on the address space", Space(), 'd'},
        {"Ctrl+F on a device", device, 'f'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ClickNode(c.parent);
        Tree().GetTree().Expand(Tree().FindNode(c.parent->GetHandle()));
        Settle();
        const size_t before = NodeChildren(c.parent);
        CTagLevel* level = Doc().GetDatabase().FindLevel(c.parent->GetHandle());
        const size_t levelsBefore = level->GetLevels().size();
        Press(c.key, wxMOD_CONTROL);
        Settle();
        ASSERT_EQ(level->GetLevels().size(), levelsBefore + 1);
        CTagItem* made = level->GetLevels().back().get();
        EXPECT_TRUE(Tree().FindNode(made->GetHandle()).IsOk());
        EXPECT_EQ(NodeChildren(c.parent), before + 1);
        // Cancelled, the node goes with the item.
        const DWORD handle = made->GetHandle();
        ASSERT_TRUE(Doc().CancelItemEdit(made, &Tree()));
        Settle();
        EXPECT_FALSE(Tree().FindNode(handle).IsOk());
        EXPECT_EQ(NodeChildren(c.parent), before);
    }
}

// Save As and New onto a file that exists ask first; No leaves the file
// as it was and offers the dialog again.
TEST_F(UserPath, SavingOntoAnExistingFileAsksFirst)
{
    AddDevice(Doc(), "Demo");
    const std::string other = m_dir.File("other.mdb");
    configdbtest::WriteTemplate(other);
    const std::string untouched = FileBytes(other);
    const struct {
        const char* how;
        std::function<void()> give;
        std::string typed; // the name as chosen in the dialog
        std::string target;
        int answer;
    } cases[] = {
        {"Save As, No",
         [] {
             Press('f', wxMOD_ALT);
             Press('a');
         },
         other, other, wxID_NO},
        {"Save As without the extension, No",
         [] {
             Press('f', wxMOD_ALT);
             Press('a');
         },
         m_dir.File("other"), other, wxID_NO},
        {"New onto the open file, No", [] { Press('n', wxMOD_CONTROL); }, m_path, m_path, wxID_NO},
        {"Save As, Yes",
         [] {
             Press('f', wxMOD_ALT);
             Press('a');
         },
         other, other, wxID_YES},
    };
    CTypedFileNames chooser(m_frame);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string before = FileBytes(c.target);
        ClickNode(Space());
        m_answers.messages.clear();
        chooser.choosers = 0;
        chooser.names = {c.typed};
        m_answers.messageAnswers = {c.answer};
        c.give();
        Settle();
        ASSERT_FALSE(m_answers.messages.empty());
        EXPECT_EQ(m_answers.messages[0], "File '" + c.target + "' already exists, do you really want to overwrite it?");
        if (c.answer == wxID_NO) {
            EXPECT_EQ(chooser.choosers, 2); // the dialog again, then cancelled
            EXPECT_TRUE(FileBytes(c.target) == before);
            EXPECT_TRUE(Doc().IsConnected());
            EXPECT_EQ(Doc().GetPathName(), m_path);
        } else {
            EXPECT_EQ(chooser.choosers, 1);
            EXPECT_EQ(Doc().GetPathName(), c.target);
            EXPECT_EQ(ShellQuery(c.target, "SELECT count(*) FROM Devices WHERE Name = 'Demo'"), "1");
        }
    }
    EXPECT_TRUE(FileBytes(other) != untouched);
}

// Multiply from a clicked row by Ctrl+M, typed into its dialog: while the
// result is on the screen another program reads every copy and may write.
TEST_F(UserPath, MultiplyReportsOnlyWhatIsCommitted)
{
    CTagItem* device = Demo();
    ClickNode(device);
    ClickRow("Cnt001");
    AnswerMultiply("3",
                   [](wxDialog& dialog) { SaveScreenshot(dialog, ::test::TestArtifactPath("multiply-dialog.png")); });
    std::string seenCount, seenWrite;
    m_answers.whileMessageShows = [&](const std::string&) {
        seenCount = ShellQuery(m_path, "SELECT count(*) FROM DataItemsRoot");
        seenWrite = ShellQuery(m_path, "BEGIN IMMEDIATE; ROLLBACK; SELECT 'written';");
    };
    Press('m', wxMOD_CONTROL);
    Settle();
    m_answers.whileMessageShows = nullptr;
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0], "3 items have been successfuly inserted.\n");
    EXPECT_EQ(seenCount, "5");
    EXPECT_EQ(seenWrite, "written");
    EXPECT_EQ(ChildNames(device).size(), 5u);
}

// After the database is read anew (F5) a data item's form shows its
// conversion, although nobody opened the conversions since.
TEST_F(UserPath, AReferenceShowsBeforeItsLevelIsOpened)
{
    CTagItem* conversion = Add(RootLevel("ConversionsRoot"), 40503, "Scale");
    ASSERT_NE(conversion, nullptr);
    AddDataItem("Tag1",
                {{"UseConversion", CComVariant(1)}, {"Conversion", CComVariant(int(Doc().GetItemKey(conversion)))}});
    ClickNode(Space());
    Press(WXK_F5);
    Settle();
    CTagLevel* space = Space();
    ASSERT_NE(space, nullptr);
    ASSERT_EQ(space->GetLevels().size(), 1u);
    ClickNode(space->GetLevels().front().get());
    ASSERT_GE(RowOf("Tag1"), 0);
    wxRect rect;
    ASSERT_TRUE(List()->GetList().GetItemRect(RowOf("Tag1"), rect, wxLIST_RECT_LABEL));
    wxUIActionSimulator mouse;
    mouse.MouseMove(List()->GetList().ClientToScreen(wxPoint(rect.x + 12, rect.y + rect.height / 2)));
    Settle();
    mouse.MouseDblClick();
    Settle();
    auto* form = Form<CTagView>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Ctl<wxChoice>(form, 1044)->GetStringSelection(), "Scale");
}

// Opening an older database asks before its structure changes: the whole
// question, the warning icon, the note that it can't be undone, and the
// box to tick before OK works.
TEST_F(UserPath, TheUpgradeQuestionShowsItsWarningWhole)
{
    const std::string old = m_dir.File("oldver.mdb");
    configdbtest::WriteTemplate(old);
    configdbtest::RunScript(old,
                            u"DELETE FROM DBVersions; INSERT INTO DBVersions VALUES ('VELMORA', 2, 0, 'older', 0);");
    std::string question, note, proceed;
    bool icon = false;
    bool okBeforeTick = true;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        SaveScreenshot(dialog, ::test::TestArtifactPath("upgrade-confirmation.png"));
        auto* text = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CStartDBUpgradeDlg::IDC_QUESTION));
        auto* box = dynamic_cast<wxCheckBox*>(dialog.FindWindow(CStartDBUpgradeDlg::IDC_PROCEED));
        icon = dynamic_cast<wxStaticBitmap*>(dialog.FindWindow(CStartDBUpgradeDlg::IDC_ICON)) != nullptr;
        if (text) {
            question = text->GetValue().utf8_string();
            // Every line of the question shows within its box.
            EXPECT_GE(text->GetClientSize().y, text->GetNumberOfLines() * text->GetCharHeight());
        }
        for (wxWindow* child : dialog.GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child)) note += label->GetLabel().utf8_string();
        std::replace(note.begin(), note.end(), '\n', ' '); // wrapped lines
        okBeforeTick = dialog.FindWindow(wxID_OK)->IsEnabled();
        ASSERT_NE(box, nullptr);
        proceed = box->GetLabel().utf8_string();
        wxUIActionSimulator mouse;
        mouse.MouseMove(box->ClientToScreen(wxPoint(8, box->GetClientSize().y / 2)));
        mouse.MouseClick();
        When([box, &dialog] { return box->IsChecked() && dialog.FindWindow(wxID_OK)->IsEnabled(); },
             [&dialog] {
                 wxWindow* ok = dialog.FindWindow(wxID_OK);
                 wxUIActionSimulator mouse;
                 mouse.MouseMove(ok->ClientToScreen(wxPoint(ok->GetClientSize().x / 2, ok->GetClientSize().y / 2)));
                 mouse.MouseClick();
             });
    });
    CTypedFileNames chooser(m_frame);
    chooser.names = {old};
    ClickNode(Space());
    Press('o', wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return Doc().GetPathName() == old; }));
    Settle();
    EXPECT_EQ(question, "The database structure in datasource '" + old + "' is out-of-date. To upgrade it, click OK.");
    EXPECT_TRUE(icon);
    EXPECT_EQ(note, "Note: Updating the database structure CAN NOT BE UNDONE. Please make sure the current database "
                    "is backed up.");
    EXPECT_EQ(proceed, "Proceed with database upgrade");
    EXPECT_FALSE(okBeforeTick);
    ASSERT_FALSE(m_answers.messages.empty());
    EXPECT_EQ(m_answers.messages.back(),
              "Database structure in datasource '" + old + "' has been successfuly upgraded.");
}

// The connection properties, chosen from the File menu by its keys: the
// note above the list wraps within the dialog, none of its lines clipped.
TEST_F(UserPath, TheConnectionPropertiesShowTheirNoteWhole)
{
    ClickNode(Space());
    std::vector<std::string> lines;
    wxSize noteSize;
    int lineHeight = 0;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        SaveScreenshot(dialog, ::test::TestArtifactPath("connection-properties.png"));
        for (wxWindow* child : dialog.GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child); label && label->GetLabel().StartsWith("These")) {
                noteSize = label->GetSize();
                lineHeight = label->GetCharHeight();
                for (const wxString& line : wxSplit(label->GetLabel(), '\n')) {
                    lines.push_back(line.utf8_string());
                    EXPECT_LE(label->GetTextExtent(line).x, noteSize.x) << line;
                }
            }
        wxUIActionSimulator().Char(WXK_ESCAPE);
    });
    Press('f', wxMOD_ALT);
    Press('c');
    Settle();
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(noteSize.y, int(lines.size()) * lineHeight);
    std::string joined;
    for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
    EXPECT_EQ(joined,
              "These are the initialization properties for current database connection (in alphabetical order):");
}

// The first window at the default size: every top node of the tree shows
// its whole name.
TEST(FirstWindow, ShowsTheTreesNamesWhole)
{
    App();
    ::test::CTestStateDir state;
    ::test::CTempDir dir;
    configdb::SetRegistryCompanyKey("Veltrix");
    configdb::SetServerProfileName(configdb::kServerProfileName);
    const std::string path = dir.File("plant.mdb");
    configdbtest::WriteTemplate(path);
    App().SetOemEdition(false);
    ASSERT_TRUE(App().InitInstance({path}));
    Settle();
    CMainFrame* frame = App().GetMainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(SaveScreenshot(*frame, ::test::TestArtifactPath("configurator-first-window.png")));
    CItemTreeCtrl& tree = dynamic_cast<COPCTreeView*>(frame->GetTreeView())->GetTree();
    int shown = 0;
    for (wxTreeItemId node = tree.GetFirstVisibleItem(); node.IsOk(); node = tree.GetNextVisible(node)) {
        wxRect rect;
        if (!tree.GetBoundingRect(node, rect, true)) continue;
        ++shown;
        EXPECT_LE(rect.GetRight(), tree.GetClientSize().x) << tree.GetItemText(node);
    }
    EXPECT_GE(shown, 5);
    // Already the runtime's database: closing asks nothing.
    ASSERT_TRUE(App().GetDocument()->SetAsActiveDatabase());
    frame->Close();
    App().ShutDown();
}

// Shift+F10 opens the selected node's context menu in the tree, as the menu
// key does, and does not switch the list to details as F10 alone would.
TEST_F(UserPath, ShiftF10OpensTheTreesContextMenu)
{
    CTagItem* device = Demo();
    ClickNode(device);
    ASSERT_EQ(Doc().GetCurrentItem(), device->GetHandle());
    const long mode = List()->GetList().GetWindowStyleFlag() & wxLC_MASK_TYPE;
    bool shown = false;
    {
        CPressInTheMenu close(WXK_ESCAPE, [&] {
            shown = IsPopupMenuShown();
            EXPECT_TRUE(SaveScreenshot(*m_frame, ::test::TestArtifactPath("tree-shift-f10-menu.png"), false));
        });
        Press(WXK_F10, wxMOD_SHIFT);
        PumpUntil([&] { return shown; }, std::chrono::seconds(5));
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(Doc().GetContextItem(), device->GetHandle());
    EXPECT_EQ(List()->GetList().GetWindowStyleFlag() & wxLC_MASK_TYPE, mode);
}

// The five browse buttons of a data item's additional properties get the
// room their "..." needs (too narrow a button draws no label at all).
TEST_F(UserPath, TheAdditionalPropertiesBrowseButtonsShowTheirDots)
{
    CTagView* form = Show<CTagView>(AddDataItem("Tag1"));
    ASSERT_NE(form, nullptr);
    int looked = 0;
    m_answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_TRUE(SaveScreenshot(dialog, ::test::TestArtifactPath("additional-properties.png")));
        for (UINT id : {1043u, 1044u, 1045u, 1046u, 1047u}) {
            wxWindow* browse = dialog.FindWindow(int(id));
            if (browse == nullptr) continue;
            ++looked;
            EXPECT_EQ(browse->GetLabel(), "...") << id;
            EXPECT_GE(browse->GetSize().x, browse->GetBestSize().x) << id;
            EXPECT_GE(browse->GetSize().y, browse->GetBestSize().y) << id;
        }
        wxUIActionSimulator().Char(WXK_ESCAPE);
    });
    MouseClick(form, 1045);
    EXPECT_TRUE(PumpUntil([&] { return m_answers.PendingActions() == 0 && looked > 0; }));
    EXPECT_EQ(looked, 5);
}

// Save As and the whole-database text export ("Windows CE Export") show
// choosers with a title, as the File menu's keys open them.
TEST_F(UserPath, FileChoosersOpenedFromTheFileMenuHaveTitles)
{
    AddDevice(Doc(), "D1");
    wxMenu& file = *m_frame->GetMenuBar()->GetMenu(0);
    Press('f', wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([&] { return IsMenuShown(file); }));
    EXPECT_TRUE(SaveScreenshot(*m_frame, ::test::TestArtifactPath("file-menu.png"), false));
    Press('a');
    EXPECT_TRUE(PumpUntil([&] { return m_answers.fileDialogs == 1; }));
    Press('f', wxMOD_ALT);
    Press('w');
    EXPECT_TRUE(PumpUntil([&] { return m_answers.fileDialogs == 2; }));
    EXPECT_EQ(m_answers.fileDialogTitles, (std::vector<std::string>{"Save As", "Save As"}));
}

// A configurator started on a file as the tests' registry leaves it.
class AFreshStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        configdbtest::WriteTemplate(m_path);
        App().SetOemEdition(false);
    }
    void TearDown() override
    {
        if (CMainFrame* frame = App().GetMainFrame()) frame->Close();
        App().ShutDown();
    }
    CMainFrame& Start(const std::vector<std::string>& args)
    {
        EXPECT_TRUE(App().InitInstance(args));
        Settle();
        return *App().GetMainFrame();
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    CDialogAnswers m_answers;
    std::string m_path = m_dir.File("plant.mdb");
};

// Without a database Edit > New has nothing to offer: it shows disabled,
// not as an empty menu.
TEST_F(AFreshStart, EditNewIsOffWithoutADatabase)
{
    CMainFrame& frame = Start({});
    ASSERT_FALSE(App().GetDocument()->IsConnected());
    wxMenu& edit = *frame.GetMenuBar()->GetMenu(1);
    wxMenuItem* create = edit.FindChildItem(WxId(ID_NEW));
    ASSERT_NE(create, nullptr);
    Press('e', wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([&] { return !MenuItemScreenRect(*create).IsEmpty(); }));
    Settle();
    EXPECT_TRUE(SaveScreenshot(frame, ::test::TestArtifactPath("edit-menu-without-database.png"), false));
    EXPECT_FALSE(IsMenuItemDrawnEnabled(*create));
    Press(WXK_ESCAPE);
    EXPECT_TRUE(PumpUntil([&] { return !IsMenuShown(edit); }));
}

// A file the configurator can't open, named on its command line: the
// error shows and the window stays without a database, and File > Open by
// its keys opens another.
TEST_F(AFreshStart, AFileThatCantBeOpenedLeavesTheWindowToOpenAnother)
{
    const std::string text = m_dir.File("notes.mdb");
    std::ofstream(text) << "not a database\n";
    const std::string folder = m_dir.File("folder.mdb");
    std::filesystem::create_directory(folder);
    const struct {
        std::string path;
        bool errorDialog; // the database layer's errors, else a message box
    } cases[] = {{m_dir.File("missing.mdb"), false}, {text, true}, {folder, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_answers.messages.clear();
        bool errorsShown = false;
        if (c.errorDialog)
            m_answers.ThenAnswer([&](wxDialog&) {
                errorsShown = true;
                wxUIActionSimulator().Char(WXK_RETURN);
            });
        ASSERT_TRUE(App().InitInstance({c.path}));
        Settle();
        EXPECT_EQ(errorsShown || !m_answers.messages.empty(), true);
        EXPECT_EQ(m_answers.PendingActions(), 0u);
        CMainFrame* frame = App().GetMainFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->IsShown());
        configdoc::COPCDocument& doc = *App().GetDocument();
        EXPECT_FALSE(doc.IsConnected());
        frame->UpdateTitle();
        EXPECT_EQ(frame->GetTitle(), "Untitled - Velmora Configurator");

        CTypedFileNames chooser(frame);
        chooser.names = {m_path};
        frame->GetTreeView()->SetFocus();
        Settle();
        Press('o', wxMOD_CONTROL);
        EXPECT_TRUE(PumpUntil([&] { return doc.IsConnected(); }, std::chrono::seconds(10)));
        EXPECT_EQ(chooser.choosers, 1);
        EXPECT_EQ(doc.GetPathName(), m_path);
        TearDown();
    }
}

// The runtime's database opened by a path relative to the folder the
// configurator runs in: F12 knows it for the active one and asks nothing.
TEST_F(AFreshStart, F12AsksNothingOfTheActiveDatabaseOpenedByARelativePath)
{
    configdb::CServerConfigurationOpt pair;
    pair.m_strFileName = m_path;
    ASSERT_TRUE(pair.Save());
    // Started in the database's folder, as "VelmoraConfigurator plant.mdb".
    struct CInFolder {
        std::filesystem::path before = std::filesystem::current_path();
        explicit CInFolder(const std::string& folder) { std::filesystem::current_path(folder); }
        ~CInFolder() { std::filesystem::current_path(before); }
    } inFolder(m_dir.Path());
    CMainFrame& frame = Start({"plant.mdb"});
    ASSERT_TRUE(App().GetDocument()->IsConnected());
    frame.GetTreeView()->SetFocus();
    Settle();
    Press(WXK_F12);
    Settle();
    for (const std::string& message : m_answers.messages)
        EXPECT_EQ(message.find("active database"), std::string::npos) << message;
    pair.Load();
    EXPECT_EQ(pair.m_strFileName, m_path);
    frame.Close();
    App().ShutDown();
}

// At the first window's size a device's form shows whole or scrolls to
// what it hides (its buttons and templates among them), and the list above
// it shows the device's four data items.
TEST_F(AFreshStart, TheFirstWindowShowsADevicesListAndFormWhole)
{
    CMainFrame& frame = Start({m_path});
    ASSERT_EQ(frame.GetSize(), wxSize(1000, 720));
    configdoc::COPCDocument& doc = *App().GetDocument();
    CTagItem* device = AddDevice(doc, "D1");
    for (const char* name : {"Tag1", "Tag2", "Tag3", "Tag4"}) {
        CTagItem* item = doc.InsertItem(device, kDataItemType);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(doc.SetItemName(item, name));
        EXPECT_TRUE(doc.SaveItem(item));
    }
    CItemTreeCtrl& tree = dynamic_cast<COPCTreeView*>(frame.GetTreeView())->GetTree();
    const wxTreeItemId space = tree.GetFirstVisibleItem();
    tree.Expand(space);
    Settle();
    wxTreeItemIdValue cookie;
    const wxTreeItemId node = tree.GetFirstChild(space, cookie);
    wxRect rect;
    ASSERT_TRUE(tree.GetBoundingRect(node, rect, true));
    wxUIActionSimulator mouse;
    mouse.MouseMove(tree.ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)));
    Settle();
    mouse.MouseClick();
    Settle();
    ASSERT_EQ(doc.GetCurrentItem(), device->GetHandle());
    EXPECT_TRUE(SaveScreenshot(frame, ::test::TestArtifactPath("first-window-device.png")));

    auto* list = dynamic_cast<CDragDropListView*>(frame.GetListView());
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->GetList().GetCountPerPage(), 4);

    CPaneView* form = frame.GetFormView();
    ASSERT_NE(form, nullptr);
    auto* body = dynamic_cast<wxScrolledWindow*>(form->FindWindow(WxId(ID_FORM_ADD_NEW))->GetParent());
    ASSERT_NE(body, nullptr);
    const wxRect shown = form->GetScreenRect().Intersect(frame.GetScreenRect());
    EXPECT_LE(form->GetScreenRect().GetRight(), frame.GetScreenRect().GetRight()) << "the form is wider than its pane";
    constexpr int kParameterizedTemplate = 1093;
    for (const int id : {WxId(ID_FORM_ADD_NEW), kParameterizedTemplate}) {
        wxWindow* control = form->FindWindow(id);
        ASSERT_NE(control, nullptr) << id;
        // What the form cuts off its scroll bars reach.
        const wxSize reach = body->GetVirtualSize();
        const wxPoint at = body->CalcUnscrolledPosition(control->GetPosition());
        EXPECT_LE(at.x + control->GetSize().x, reach.x) << id;
        const bool whole = shown.Contains(control->GetScreenRect());
        const bool scrolls = reach.x > body->GetClientSize().x && body->HasScrollbar(wxHORIZONTAL);
        EXPECT_TRUE(whole || scrolls) << id << " is cut and cannot be scrolled to";
    }
}

// File > Export CSV opened by its keys and the pointer, in each edition:
// the per-table commands show as the edition offers them (the OEM edition
// none, and the devices' CSV none), as drawn and as wx holds them; also
// when the menu opens while another command's state waits (as a paste's
// state waits on the desktop's clipboard, running the loop meanwhile).
TEST(Editions, ThePerTableCsvCommandsShowAsTheEditionOffersThem)
{
    App();
    const struct {
        bool oem;
        bool whileAStateWaits;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.oem ? "OEM" : "standard") + (c.whileAStateWaits ? ", while a state waits" : ""));
        ::test::CTestStateDir state;
        ::test::CTempDir dir;
        CDialogAnswers answers;
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        const std::string path = dir.File("plant.mdb");
        configdbtest::WriteTemplate(path);
        App().SetOemEdition(c.oem);
        ASSERT_TRUE(App().InitInstance({path}));
        Settle();
        CMainFrame* frame = App().GetMainFrame();
        ASSERT_NE(frame, nullptr);
        wxMenu* file = frame->GetMenuBar()->GetMenu(0);
        wxMenuItem* exportCsv = nullptr;
        for (wxMenuItem* item : file->GetMenuItems())
            if (item->GetSubMenu() && item->GetSubMenu()->FindChildItem(WxId(configdoc::ID_EXPORT_CSV_FIRST)))
                exportCsv = item;
        ASSERT_NE(exportCsv, nullptr);
        wxMenu& tables = *exportCsv->GetSubMenu();

        auto openAndLook = [&] {
            Press('f', wxMOD_ALT);
            ASSERT_TRUE(PumpUntil([&] { return !MenuItemScreenRect(*exportCsv).IsEmpty(); }));
            const wxRect at = MenuItemScreenRect(*exportCsv);
            wxUIActionSimulator().MouseMove(at.GetLeft() + at.GetWidth() / 3, at.GetTop() + at.GetHeight() / 2);
            ASSERT_TRUE(PumpUntil([&] { return IsMenuShown(tables); }));
            Settle();
            std::string shot = c.oem ? "export-csv-menu-oem" : "export-csv-menu";
            if (c.whileAStateWaits) shot += "-while-a-state-waits";
            EXPECT_TRUE(SaveScreenshot(*frame, ::test::TestArtifactPath(shot + ".png"), false));
            int entries = 0;
            for (wxMenuItem* item : tables.GetMenuItems()) {
                if (item->IsSeparator()) continue;
                ++entries;
                const bool offered = !c.oem && CommandId(item->GetId()) != ID_EXPORT_CSV_DEVICES;
                EXPECT_EQ(IsMenuItemDrawnEnabled(*item), offered) << item->GetItemLabelText();
                EXPECT_EQ(item->IsEnabled(), offered) << item->GetItemLabelText();
            }
            EXPECT_EQ(entries, 8);
            Press(WXK_ESCAPE);
            Press(WXK_ESCAPE);
            EXPECT_TRUE(PumpUntil([&] { return !IsMenuShown(*file); }));
        };
        if (c.whileAStateWaits) {
            // The active view's state of a command of its own runs the loop
            // until the menu was looked at.
            const int waiting = wxID_HIGHEST + 778;
            bool looked = false;
            frame->GetTreeView()->Bind(
                wxEVT_UPDATE_UI,
                [&](wxUpdateUIEvent&) {
                    openAndLook();
                    looked = true;
                },
                waiting);
            wxUpdateUIEvent update(waiting);
            update.SetEventObject(frame);
            frame->GetEventHandler()->ProcessEvent(update);
            EXPECT_TRUE(looked);
        } else {
            openAndLook();
        }
        ASSERT_TRUE(App().GetDocument()->SetAsActiveDatabase());
        frame->Close();
        App().ShutDown();
    }
    App().SetOemEdition(false);
}

} // namespace
} // namespace configapp
