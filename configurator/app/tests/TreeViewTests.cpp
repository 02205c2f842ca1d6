// The tree pane on a fixture database: loading, marks, renaming, deleting,
// batches, the save question, and drops onto nodes (the drop target's steps
// driven directly, and whole drags by the pointer).
#include <wx/settings.h>
#include <wx/uiaction.h>

#include "configurator/app/common/ItemPictures.h"
#include "configurator/document/CListSortSupport.h"
#include "configurator/document/COPCDocument.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/tests/DragTestSupport.h"
#include "configurator/app/views/dragdrop/CDragImage.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "configurator/database/CTransactionOb.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

using configdb::CTagItem;
using configdb::CTagLevel;
using Support = configdoc::CDragDropScrollSupport;
using test::kDataItemType;
using test::kFolderType;

class TreeView : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
        Start();
    }
    void TearDown() override { Stop(); }
    void Start()
    {
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
        ASSERT_NE(Tree(), nullptr);
    }
    void Stop()
    {
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
    }
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }
    CMainFrame& Frame() { return *test::App().GetMainFrame(); }
    COPCTreeView* Tree() { return dynamic_cast<COPCTreeView*>(Frame().GetTreeView()); }
    CItemTreeCtrl& Ctrl() { return Tree()->GetTree(); }
    CTagLevel* Space() { return test::AddressSpace(Doc()); }
    CTagItem* Add(CTagItem* parent, UINT type, const std::string& name)
    {
        CTagItem* item = Doc().InsertItem(parent, type);
        EXPECT_NE(item, nullptr);
        if (item == nullptr) return nullptr;
        EXPECT_TRUE(Doc().SetItemName(item, name));
        EXPECT_TRUE(Doc().SaveItem(item));
        test::Settle();
        return item;
    }
    CTagItem* AddDevice(const std::string& name) { return test::AddDevice(Doc(), name.c_str()); }
    wxTreeItemId Node(CTagItem* item) { return item ? Tree()->FindNode(item->GetHandle()) : wxTreeItemId(); }
    // The node shown, its parents opened.
    wxTreeItemId Shown(CTagItem* item)
    {
        Tree()->SelectItemByHandle(item->GetHandle());
        test::Settle();
        return Node(item);
    }
    // Selected as the user selects it: the document's current item.
    wxTreeItemId Select(CTagItem* item)
    {
        const wxTreeItemId node = Shown(item);
        EXPECT_TRUE(Doc().SetCurrentItem(item->GetHandle(), nullptr));
        test::Settle();
        return node;
    }
    std::vector<std::string> ChildTexts(const wxTreeItemId& parent)
    {
        std::vector<std::string> texts;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = Ctrl().GetFirstChild(parent, cookie); child.IsOk();
             child = Ctrl().GetNextChild(parent, cookie))
            texts.push_back(Ctrl().GetItemText(child).utf8_string());
        return texts;
    }
    // Ctrl+R on the focused tree: the rename box once it has the keys, or
    // nullptr.
    wxTextCtrl* RenameByKey()
    {
        if (!test::PumpUntil([&] { return Ctrl().HasFocus(); }, std::chrono::seconds(5))) return nullptr;
        wxUIActionSimulator().Char('r', wxMOD_CONTROL);
        if (!test::PumpUntil([&] { return Ctrl().GetEditControl() != nullptr; }, std::chrono::seconds(10)))
            return nullptr;
        wxTextCtrl* edit = Ctrl().GetEditControl();
        return test::PumpUntil([&] { return edit->HasFocus(); }, std::chrono::seconds(5)) ? edit : nullptr;
    }
    wxPoint Centre(const wxTreeItemId& node)
    {
        wxRect rect;
        EXPECT_TRUE(Ctrl().GetBoundingRect(node, rect, true));
        return rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2);
    }
    std::vector<std::string> ChildNames(CTagItem* level)
    {
        std::vector<std::string> names;
        CTagLevel* loaded = Doc().GetDatabase().FindLevel(level->GetHandle());
        Doc().LoadLevelChildren(loaded);
        for (const auto* list : {&loaded->GetItems(), &loaded->GetLevels()})
            for (const auto& child : *list) names.push_back(child->GetName());
        return names;
    }
    unsigned long Statements() { return Doc().GetDatabase().GetSession()->GetStatementsStarted(); }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    test::CDialogAnswers m_answers;
    std::string m_path;
};

TEST_F(TreeView, TheTopShowsTheRootOrItsChildrenAndALevelIsReadOnce)
{
    CTagItem* device = AddDevice("Boiler");
    Add(device, kFolderType, "Pumps");
    Stop();
    Start();

    CTagLevel* root = Doc().GetRootLevel();
    ASSERT_NE(root, nullptr);
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = Ctrl().GetFirstChild(Ctrl().GetRootItem(), cookie);
    ASSERT_TRUE(first.IsOk());
    if (root->IsVisible()) {
        EXPECT_EQ(Tree()->GetNodeHandle(first), root->GetHandle());
    } else {
        std::vector<std::string> shown;
        for (const auto& level : root->GetLevels())
            if (level->IsVisible()) shown.push_back(Ctrl().GetItemText(Node(level.get())).utf8_string());
        EXPECT_EQ(ChildTexts(Ctrl().GetRootItem()).size(), shown.size());
    }

    device = nullptr;
    const wxTreeItemId spaceNode = Shown(Space());
    ASSERT_TRUE(spaceNode.IsOk());
    Tree()->ExpandItem(spaceNode);
    for (const auto& level : Space()->GetLevels())
        if (level->GetName() == "Boiler") device = level.get();
    ASSERT_NE(device, nullptr);
    const wxTreeItemId deviceNode = Node(device);
    ASSERT_TRUE(deviceNode.IsOk());
    EXPECT_TRUE(Ctrl().ItemHasChildren(deviceNode)); // not read yet, the button shows
    const unsigned long before = Statements();
    Ctrl().Expand(deviceNode);
    const unsigned long afterFirst = Statements();
    EXPECT_GT(afterFirst, before);
    EXPECT_EQ(ChildTexts(deviceNode), std::vector<std::string>{"Pumps"});
    for (int again = 0; again < 3; ++again) {
        Ctrl().Collapse(deviceNode);
        Ctrl().Expand(deviceNode);
        Ctrl().SelectItem(deviceNode);
        test::Settle();
    }
    EXPECT_EQ(ChildTexts(deviceNode), std::vector<std::string>{"Pumps"});
    EXPECT_EQ(Doc().GetCurrentItem(), device->GetHandle());
}

// A newcomer's first step: the devices show when the window opens, and a
// click on one shows its items.
TEST_F(TreeView, TheFirstLevelShowsAtStartAndADeviceTakesAClick)
{
    AddDevice("Boiler");
    Stop();
    Start();
    CTagItem* shown = nullptr;
    for (const auto& level : Space()->GetLevels())
        if (level->GetName() == "Boiler") shown = level.get();
    ASSERT_NE(shown, nullptr);
    const wxTreeItemId node = Node(shown);
    ASSERT_TRUE(node.IsOk());
    ASSERT_TRUE(Ctrl().IsVisible(node));

    wxUIActionSimulator mouse;
    mouse.MouseMove(Ctrl().ClientToScreen(Centre(node)));
    mouse.MouseClick();
    EXPECT_TRUE(test::PumpUntil([&] { return Doc().GetCurrentItem() == shown->GetHandle(); }));
}

// A level's children arrive as nodes in the document's order (by table,
// then the sort column, then the other columns), each with its marks and
// pictures from the start: selected by the Down key, as a user does.
TEST_F(TreeView, ADeviceSelectedByKeyShowsEveryChildInOrderWithItsLook)
{
    CTagItem* device = AddDevice("Boiler");
    for (const char* name : {"b10", "Pump", "a2", "B1", "a10", "c", "a2x", "Z"}) Add(device, kDataItemType, name);
    Add(device, kFolderType, "Valves");
    Add(device, kFolderType, "Aux");
    Stop();
    Start();
    // Marks set while the device's level is read but not yet shown.
    const wxTreeItemId spaceNode = Shown(Space());
    Tree()->ExpandItem(spaceNode);
    device = nullptr;
    for (const auto& level : Space()->GetLevels())
        if (level->GetName() == "Boiler") device = level.get();
    ASSERT_NE(device, nullptr);
    CTagLevel* level = device->AsLevel();
    ASSERT_TRUE(Doc().LoadLevelChildren(level));
    auto child = [&](const std::string& name) -> CTagItem* {
        for (const auto* list : {&level->GetItems(), &level->GetLevels()})
            for (const auto& item : *list)
                if (item->GetName() == name) return item.get();
        return nullptr;
    };
    ASSERT_TRUE(Doc().BeginEditItem(child("a10")));       // bold
    ASSERT_TRUE(Doc().CopyToClipboard(child("c"), true)); // grey

    Ctrl().SelectItem(spaceNode);
    Ctrl().SetFocus();
    test::Settle();
    ASSERT_EQ(Ctrl().GetNextVisible(spaceNode), Node(device));
    wxUIActionSimulator().Char(WXK_DOWN);
    ASSERT_TRUE(test::PumpUntil([&] {
        return Tree()->IsChildrenInserted(device->GetHandle()) && Node(device).IsOk() &&
               Ctrl().GetChildrenCount(Node(device), false) == 10;
    }));
    EXPECT_EQ(Doc().GetCurrentItem(), device->GetHandle());
    Ctrl().Expand(Node(device));
    test::Settle();

    // The order is the one the document's comparison gives pair by pair.
    auto check = [&] {
        std::vector<DWORD> shown, expected;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = Ctrl().GetFirstChild(Node(device), cookie); node.IsOk();
             node = Ctrl().GetNextChild(Node(device), cookie))
            shown.push_back(Tree()->GetNodeHandle(node));
        for (const auto* list : {&level->GetItems(), &level->GetLevels()})
            for (const auto& item : *list) expected.push_back(item->GetHandle());
        configdoc::CListSortSupport& order = Doc().GetSortSupport();
        std::stable_sort(expected.begin(), expected.end(),
                         [&](DWORD a, DWORD b) { return order.CompareItems(a, b) < 0; });
        EXPECT_EQ(shown, expected);
        for (DWORD handle : shown) {
            CTagItem* item = Doc().GetDatabase().FindItem(handle);
            const wxTreeItemId node = Node(item);
            SCOPED_TRACE(item->GetName());
            std::string name;
            Doc().GetItemName(item, name, false);
            EXPECT_EQ(Ctrl().GetItemText(node).utf8_string(), name);
            EXPECT_EQ(Ctrl().IsBold(node), item->GetEditState() != configdb::EDIT_NONE);
            const bool grey = item->GetEditState() == configdb::EDIT_NEW || item->IsCut();
            EXPECT_EQ(Ctrl().GetItemTextColour(node) == wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT), grey);
            EXPECT_EQ(Ctrl().GetItemImage(node), ItemImageIndex(Doc(), item));
            EXPECT_EQ(Ctrl().GetItemImage(node, wxTreeItemIcon_Selected), ItemImageIndex(Doc(), item, true));
            EXPECT_EQ(Ctrl().ItemHasChildren(node), item->AsLevel() != nullptr);
        }
    };
    check();
    EXPECT_TRUE(Ctrl().IsBold(Node(child("a10"))));
    EXPECT_EQ(Ctrl().GetItemImage(Node(child("c"))), ItemImageIndex(Doc(), child("c")));
    EXPECT_TRUE(test::SaveScreenshot(Frame(), ::test::TestArtifactPath("configurator-tree-level.png")));

    // A new item joins in its place, dimmed and bold; a renamed one moves.
    CTagItem* added = Doc().InsertItem(device, kDataItemType);
    ASSERT_NE(added, nullptr);
    test::Settle();
    ASSERT_TRUE(Node(added).IsOk());
    check();
    CTagItem* renamed = child("b10");
    ASSERT_TRUE(Doc().BeginEditItem(renamed));
    ASSERT_TRUE(Doc().SetItemName(renamed, "A0"));
    ASSERT_TRUE(Doc().SaveItem(renamed));
    test::Settle();
    check();
    Doc().CancelItemEdit(added);
    Doc().CancelItemEdit(child("a10"));
}

TEST_F(TreeView, OnlyTheRenameCommandEditsAndEscapeStillStores)
{
    CTagItem* device = AddDevice("Boiler");
    const wxTreeItemId node = Select(device);
    ASSERT_TRUE(node.IsOk());
    Frame().SetActiveView(Tree());
    Ctrl().SetFocus();
    // Two slow clicks on the selected label: no edit box.
    wxUIActionSimulator mouse;
    const wxPoint at = Ctrl().ClientToScreen(Centre(node));
    for (int click = 0; click < 2; ++click) {
        mouse.MouseMove(at);
        mouse.MouseClick();
        test::PumpUntil([] { return false; }, std::chrono::seconds(1));
    }
    EXPECT_EQ(Ctrl().GetEditControl(), nullptr);
    EXPECT_EQ(device->GetEditState(), configdb::EDIT_NONE);

    test::RunCommand(Frame(), ID_EDIT_RENAME); // Ctrl+R
    test::Settle();
    ASSERT_NE(Ctrl().GetEditControl(), nullptr);
    EXPECT_EQ(device->GetEditState(), configdb::EDIT_UPDATE);
    EXPECT_TRUE(Ctrl().IsBold(node));
    Ctrl().GetEditControl()->SetFocus();
    test::Settle();
    wxUIActionSimulator keys;
    keys.Char(WXK_ESCAPE);
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() == nullptr; }, std::chrono::seconds(5)));
    test::Settle();
    EXPECT_EQ(device->GetEditState(), configdb::EDIT_NONE);
    EXPECT_FALSE(Ctrl().IsBold(node));
    EXPECT_EQ(Ctrl().GetItemText(node), "Boiler");

    // A new name typed and confirmed is stored.
    ASSERT_TRUE(Tree()->StartRename(device));
    Ctrl().GetEditControl()->SetValue("Kettle");
    Ctrl().EndEditLabel(node, false);
    test::Settle();
    EXPECT_EQ(device->GetName(), "Kettle");
    EXPECT_EQ(Ctrl().GetItemText(node), "Kettle");
}

TEST_F(TreeView, DeletingTheCurrentItemSelectsItsNeighbour)
{
    CTagItem* a = AddDevice("A");
    CTagItem* b = AddDevice("B");
    CTagItem* c = AddDevice("C");
    const wxTreeItemId aNode = Shown(a);
    Select(b);
    Frame().SetActiveView(Tree());
    ASSERT_EQ(Doc().GetCurrentItem(), b->GetHandle());

    m_answers.messageAnswers = {wxID_NO};
    EXPECT_FALSE(Tree()->DeleteTreeItem(b, true)); // declined: nothing deleted, the node stays
    EXPECT_TRUE(Node(b).IsOk());

    m_answers.messageAnswers = {wxID_YES};
    test::RunCommand(Frame(), ID_EDIT_DELETE);
    test::Settle();
    EXPECT_EQ(Doc().GetCurrentItem(), c->GetHandle());
    EXPECT_EQ(Ctrl().GetSelection(), Node(c));
    m_answers.messageAnswers = {wxID_YES};
    const DWORD cHandle = c->GetHandle();
    test::RunCommand(Frame(), ID_EDIT_DELETE); // the last child: its previous sibling
    test::Settle();
    EXPECT_FALSE(Tree()->FindNode(cHandle).IsOk());
    EXPECT_EQ(Doc().GetCurrentItem(), a->GetHandle());
    EXPECT_EQ(Ctrl().GetSelection(), aNode);
}

TEST_F(TreeView, ABatchSortsOnlyAtItsEnd)
{
    const wxTreeItemId spaceNode = Shown(Space());
    Tree()->ExpandItem(spaceNode);
    std::vector<std::string> inserted;
    {
        configdb::CTransactionOb batch(&Doc(), configdb::TRANSACTION_PASTE);
        for (int i = 99; i >= 0; --i) {
            char name[8];
            std::snprintf(name, sizeof name, "D%02d", i);
            CTagItem* device = Doc().InsertItem(Space(), 201);
            ASSERT_NE(device, nullptr);
            Doc().SetItemName(device, name);
            ASSERT_TRUE(Doc().SaveItem(device));
            inserted.push_back(name);
        }
        EXPECT_EQ(ChildTexts(spaceNode), inserted); // unsorted while the batch runs
    }
    test::Settle();
    std::sort(inserted.begin(), inserted.end());
    EXPECT_EQ(ChildTexts(spaceNode), inserted);
}

TEST_F(TreeView, AnotherNodeWhileTheFormIsModifiedAsksAndCancelKeepsTheSelection)
{
    CTagItem* a = AddDevice("A");
    CTagItem* b = AddDevice("B");
    const wxTreeItemId aNode = Select(a);
    const wxTreeItemId bNode = Node(b);
    Doc().SetModifiedFlag(true);
    m_answers.messageAnswers = {wxID_CANCEL};
    Ctrl().SelectItem(bNode);
    test::Settle();
    ASSERT_FALSE(m_answers.messages.empty());
    EXPECT_EQ(m_answers.messages.back().substr(0, 9), configdb::LoadConfigString(50200).substr(0, 9));
    EXPECT_EQ(Ctrl().GetSelection(), aNode);
    EXPECT_EQ(Doc().GetCurrentItem(), a->GetHandle());
    Doc().SetModifiedFlag(false);
}

// A key pressed while a menu state is worked out (the paste state waits on
// the clipboard, and the wait runs the loop) still runs its command: once
// that state is done, not inside it.
TEST_F(TreeView, ACommandThatComesDuringAMenuStateRunsAfterIt)
{
    CTagItem* device = AddDevice("Boiler");
    Select(device);
    Frame().SetActiveView(Tree());
    const int probe = wxID_HIGHEST + 777;
    int cutDuringState = -1;
    Tree()->Bind(
        wxEVT_UPDATE_UI,
        [&](wxUpdateUIEvent&) {
            test::RunCommand(Frame(), ID_EDIT_CUT);
            cutDuringState = device->IsCut() ? 1 : 0;
        },
        probe);
    wxUpdateUIEvent state(probe);
    state.SetEventObject(&Frame());
    Frame().GetEventHandler()->ProcessEvent(state);
    EXPECT_EQ(cutDuringState, 0);
    test::Settle();
    EXPECT_TRUE(device->IsCut());
}

TEST_F(TreeView, TheContextMenuOpensWithoutAnAssertion)
{
    CTagItem* a = AddDevice("A");
    const wxTreeItemId node = Select(a);
    static std::vector<std::string> failures;
    failures.clear();
    const wxAssertHandler_t previous =
        wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString& cond, const wxString& msg) {
            failures.push_back((cond + ": " + msg).utf8_string());
        });
    // The menu pops up on the screen (the window marks its view entries);
    // Esc closes it.
    test::CEscapeTheMenu escape;
    wxTreeEvent open(wxEVT_TREE_ITEM_MENU, &Ctrl(), node);
    open.SetPoint(Centre(node));
    Ctrl().GetEventHandler()->ProcessEvent(open);
    test::Settle();
    wxSetAssertHandler(previous);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(Doc().GetContextItem(), a->GetHandle());
}

// The keys of a context menu open the selected node's menu at the node:
// the menu key (which GTK reports as WXK_MENU) and Shift+F10, which does
// not reach the frame's F10 (Details).
TEST_F(TreeView, TheMenuKeyAndShiftF10OpenTheSelectedNodesMenu)
{
    AddDevice("A");
    CTagItem* b = AddDevice("B");
    Select(b);
    Frame().SetActiveView(Tree());
    Ctrl().SetFocus();
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().HasFocus(); }, std::chrono::seconds(5)));
    const bool details = test::IsChecked(Frame(), ID_VIEW_DETAILS);
    const struct {
        const char* name;
        int key, modifiers;
    } keys[] = {{"menu key", WXK_MENU, wxMOD_NONE}, {"Shift+F10", WXK_F10, wxMOD_SHIFT}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        Doc().SetContextItem(0);
        bool shown = false;
        {
            test::CPressInTheMenu escape(WXK_ESCAPE, [&] {
                shown = true;
                test::SaveScreenshot(Frame(), ::test::TestArtifactPath("configurator-tree-menu-key.png"), false);
            });
            wxUIActionSimulator().Char(k.key, k.modifiers);
            EXPECT_TRUE(test::PumpUntil([&] { return shown; }, std::chrono::seconds(10)));
            EXPECT_TRUE(test::PumpUntil([] { return !test::IsPopupMenuShown(); }, std::chrono::seconds(10)));
        }
        EXPECT_EQ(Doc().GetContextItem(), b->GetHandle());
        EXPECT_EQ(test::IsChecked(Frame(), ID_VIEW_DETAILS), details);
    }
}

// A node shows its object's name as stored: a pending rename shows once it
// is stored; a new object shows the name it came with until it is stored.
TEST_F(TreeView, ANodeShowsTheStoredNameNotThePendingOne)
{
    CTagItem* device = AddDevice("F");
    const wxTreeItemId node = Shown(device);
    ASSERT_TRUE(Doc().BeginEditItem(device));
    ASSERT_TRUE(Doc().SetItemName(device, "Zpending"));
    Ctrl().Refresh();
    test::Settle();
    EXPECT_EQ(Ctrl().GetItemText(node), "F");
    ASSERT_TRUE(Doc().SaveItem(device));
    test::Settle();
    EXPECT_EQ(Ctrl().GetItemText(node), "Zpending");

    CTagItem* added = Doc().InsertItem(Space(), 201);
    ASSERT_NE(added, nullptr);
    test::Settle();
    std::string first;
    ASSERT_TRUE(Doc().GetItemName(added, first, false));
    ASSERT_TRUE(Doc().SetItemName(added, "Anew"));
    Ctrl().Refresh();
    test::Settle();
    ASSERT_TRUE(Node(added).IsOk());
    EXPECT_EQ(Ctrl().GetItemText(Node(added)).utf8_string(), first);
    ASSERT_TRUE(Doc().SaveItem(added));
    test::Settle();
    EXPECT_EQ(Ctrl().GetItemText(Node(added)), "Anew");
    EXPECT_EQ(ChildTexts(Shown(Space())).front(), "Anew");
}

// A level whose last child goes (by the Delete key) shows no button: the
// button comes from the children once they were read.
TEST_F(TreeView, ALevelWhoseLastChildIsDeletedLosesItsButton)
{
    CTagItem* device = AddDevice("Boiler");
    CTagItem* folder = Add(device, kFolderType, "Pumps");
    Select(folder);
    const wxTreeItemId deviceNode = Node(device);
    ASSERT_TRUE(Ctrl().ItemHasChildren(deviceNode));
    Frame().SetActiveView(Tree());
    Ctrl().SetFocus();
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().HasFocus(); }, std::chrono::seconds(5)));
    m_answers.messageAnswers = {wxID_YES};
    const DWORD handle = folder->GetHandle();
    wxUIActionSimulator().Char(WXK_DELETE);
    ASSERT_TRUE(test::PumpUntil([&] { return !Tree()->FindNode(handle).IsOk(); }, std::chrono::seconds(10)));
    test::Settle();
    EXPECT_FALSE(Ctrl().ItemHasChildren(deviceNode));
    wxRect rect;
    ASSERT_TRUE(Ctrl().GetBoundingRect(deviceNode, rect, true));
    for (int x = 0; x < rect.x; ++x) {
        int flags = 0;
        Ctrl().HitTest(wxPoint(x, rect.y + rect.height / 2), flags);
        EXPECT_FALSE(flags & wxTREE_HITTEST_ONITEMBUTTON) << x;
    }
    EXPECT_TRUE(test::SaveScreenshot(Frame(), ::test::TestArtifactPath("configurator-tree-last-child-deleted.png")));
    // A new child brings the button back.
    Add(device, kFolderType, "Valves");
    EXPECT_TRUE(Ctrl().ItemHasChildren(deviceNode));
}

// Rename from a node's context menu: the right click selects the node as
// the toolkit's tree did, or leaves the selection when the save question is
// cancelled. Either way the editor ends by Escape keeping the name and by
// Return storing the new one.
TEST_F(TreeView, RenameFromANodesMenuEndsByEscapeAndReturn)
{
    CTagItem* a = AddDevice("A");
    CTagItem* b = AddDevice("B");
    const struct {
        bool selectionRefused;
        int key;
        const char* typed;
        const char* name;
    } cases[] = {
        {false, WXK_ESCAPE, "B1", "B"},
        {false, WXK_RETURN, "B1", "B1"},
        {true, WXK_ESCAPE, "B2", "B1"},
        {true, WXK_RETURN, "B2", "B2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selectionRefused << " " << c.name);
        Select(a);
        Frame().SetActiveView(Tree());
        if (c.selectionRefused) {
            Doc().SetModifiedFlag(true);
            m_answers.messageAnswers = {wxID_CANCEL};
        }
        {
            test::CPressInTheMenu rename('r');
            wxUIActionSimulator mouse;
            mouse.MouseMove(Ctrl().ClientToScreen(Centre(Node(b))));
            test::Settle();
            mouse.MouseClick(wxMOUSE_BTN_RIGHT);
            ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() != nullptr; }, std::chrono::seconds(10)));
        }
        EXPECT_EQ(Ctrl().GetSelection(), c.selectionRefused ? Node(a) : Node(b));
        wxTextCtrl* edit = Ctrl().GetEditControl();
        ASSERT_TRUE(test::PumpUntil([&] { return edit->HasFocus(); }, std::chrono::seconds(5)));
        wxUIActionSimulator keys;
        keys.Text(c.typed);
        test::Settle();
        EXPECT_EQ(edit->GetValue(), c.typed);
        keys.Char(c.key);
        EXPECT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() == nullptr; }, std::chrono::seconds(5)));
        test::Settle();
        EXPECT_EQ(b->GetName(), c.name);
        EXPECT_EQ(Ctrl().GetItemText(Node(b)), c.name);
        EXPECT_EQ(b->GetEditState(), configdb::EDIT_NONE);
        EXPECT_FALSE(Ctrl().IsBold(Node(b)));
        EXPECT_TRUE(Ctrl().HasFocus());
        Doc().SetModifiedFlag(false);
    }
}

// The main window shows the panes of a newly selected node a moment later;
// on a loaded machine a rename begun from the node's menu or by Ctrl+R can
// open first. The form then loads the node while its name is being typed,
// and the rename must still be stored.
TEST_F(TreeView, ARenameOpenWhileTheFormLoadsItsNodeIsStored)
{
    AddDevice("A");
    CTagItem* b = AddDevice("B");
    Select(b);
    Frame().SetActiveView(Tree());
    Ctrl().SetFocus();
    wxTextCtrl* edit = RenameByKey();
    ASSERT_NE(edit, nullptr);
    // What the main window's late showing of the panes tells the views.
    Doc().UpdateAllViews(nullptr, configdoc::EUpdateHint::PanesRearranged, b);
    EXPECT_EQ(b->GetEditState(), configdb::EDIT_UPDATE);
    wxUIActionSimulator keys;
    keys.Text("B1");
    test::Settle();
    ASSERT_EQ(edit->GetValue(), "B1");
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() == nullptr; }, std::chrono::seconds(5)));
    test::Settle();
    EXPECT_EQ(b->GetName(), "B1");
    EXPECT_EQ(Ctrl().GetItemText(Node(b)), "B1");
    EXPECT_EQ(b->GetEditState(), configdb::EDIT_NONE);
}

// Keys that are the main window's shortcuts edit the name while the box is
// open (Delete removes a letter, it does not ask to delete the device;
// Ctrl+R does not start another rename) and are the window's again once
// the box closed.
TEST_F(TreeView, ShortcutKeysGoToTheNameBeingEdited)
{
    CTagItem* device = AddDevice("Boiler");
    Select(device);
    Frame().SetActiveView(Tree());
    Ctrl().SetFocus();
    wxTextCtrl* edit = RenameByKey();
    ASSERT_NE(edit, nullptr);
    wxUIActionSimulator keys;
    keys.Text("Kettle");
    keys.Char(WXK_HOME);
    keys.Char(WXK_DELETE);
    test::Settle();
    ASSERT_EQ(Ctrl().GetEditControl(), edit);
    EXPECT_EQ(edit->GetValue(), "ettle");
    keys.Char('r', wxMOD_CONTROL); // Rename again: nothing in the box
    test::Settle();
    ASSERT_EQ(Ctrl().GetEditControl(), edit);
    EXPECT_EQ(edit->GetValue(), "ettle");
    EXPECT_TRUE(m_answers.messages.empty());
    EXPECT_TRUE(test::SaveScreenshot(Frame(), ::test::TestArtifactPath("configurator-tree-rename-keys.png")));
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() == nullptr; }, std::chrono::seconds(5)));
    test::Settle();
    EXPECT_EQ(device->GetName(), "ettle");
    EXPECT_EQ(Ctrl().GetItemText(Node(device)), "ettle");
    EXPECT_TRUE(m_answers.messages.empty());

    // Ctrl+R is the window's again: it opens the box.
    ASSERT_NE(RenameByKey(), nullptr);
    keys.Char(WXK_ESCAPE);
    EXPECT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() == nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(device->GetName(), "ettle");
}

// A rename the document refuses while a data item's form is shown: the
// current item keeps its pending edit for the form, bold, until the user
// moves on; any other item drops it at once. No node stays bold.
TEST_F(TreeView, ARefusedRenameLeavesNoNodeBold)
{
    CTagItem* device = AddDevice("Boiler");
    CTagItem* level = Add(device, kDataItemType, "Level");
    Add(device, kDataItemType, "Label");
    CTagItem* folder = Add(device, kFolderType, "Pumps");
    Select(level);
    Frame().SetActiveView(Tree());
    Ctrl().SetFocus();
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().HasFocus(); }, std::chrono::seconds(5)));
    auto renameTo = [&](const char* name) {
        ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() != nullptr; }, std::chrono::seconds(10)));
        wxTextCtrl* edit = Ctrl().GetEditControl();
        ASSERT_TRUE(test::PumpUntil([&] { return edit->HasFocus(); }, std::chrono::seconds(5)));
        edit->SelectAll();
        wxUIActionSimulator keys;
        keys.Text(name);
        keys.Char(WXK_RETURN);
        ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetEditControl() == nullptr; }, std::chrono::seconds(10)));
        test::Settle();
    };

    m_answers.messageAnswers = {wxID_OK, wxID_OK};
    wxUIActionSimulator().Char('r', wxMOD_CONTROL); // the current item
    renameTo("Label");
    ASSERT_FALSE(m_answers.messages.empty()) << "the duplicate name was taken";
    EXPECT_EQ(level->GetName(), "Level");
    EXPECT_TRUE(Ctrl().IsBold(Node(level)));
    // Moving on drops the pending edit; the node shows it.
    wxUIActionSimulator mouse;
    mouse.MouseMove(Ctrl().ClientToScreen(Centre(Node(device))));
    mouse.MouseClick();
    ASSERT_TRUE(test::PumpUntil([&] { return Doc().GetCurrentItem() == device->GetHandle(); }));
    test::Settle();
    EXPECT_EQ(level->GetEditState(), configdb::EDIT_NONE);
    EXPECT_FALSE(Ctrl().IsBold(Node(level)));

    // Another node renamed from its menu while the form shows the current
    // item with changes: the save question is cancelled, so the right click
    // leaves the selection.
    Select(level);
    Doc().SetModifiedFlag(true);
    m_answers.messages.clear();
    m_answers.messageAnswers = {wxID_CANCEL, wxID_OK, wxID_OK};
    {
        test::CPressInTheMenu rename('r');
        mouse.MouseMove(Ctrl().ClientToScreen(Centre(Node(folder))));
        test::Settle();
        mouse.MouseClick(wxMOUSE_BTN_RIGHT);
        renameTo("Pu\\mps");
    }
    ASSERT_EQ(m_answers.messages.size(), 2u) << "the name with a backslash was taken";
    EXPECT_EQ(folder->GetName(), "Pumps");
    EXPECT_EQ(folder->GetEditState(), configdb::EDIT_NONE);
    EXPECT_FALSE(Ctrl().IsBold(Node(folder)));
    EXPECT_EQ(Doc().GetCurrentItem(), level->GetHandle());
    Doc().SetModifiedFlag(false);
}

// ---- Hover selection ----

// The pointer moves as the X server moves it (wxUIActionSimulator), as a
// user's does.
class TreeHover : public TreeView {
protected:
    // Devices A and B shown, A selected.
    void SetUp() override
    {
        TreeView::SetUp();
        m_b = AddDevice("B");
        m_nodeB = Shown(m_b);
        m_nodeA = Select(AddDevice("A"));
    }
    void TearDown() override
    {
        SetHover(true, 500);
        TreeView::TearDown();
    }
    void SetHover(bool enabled, DWORD timeMs)
    {
        configdb::CSettingsOpt& settings = configdb::GetSettingsOptions();
        settings.m_EnableHoverSelection = enabled;
        settings.m_HoverTime = timeMs;
        Doc().UpdateAllViews(nullptr, configdoc::EUpdateHint::Options);
    }
    wxUIntPtr Hot() { return Tree()->GetHoverSelection().GetHotRow(); }
    void MoveTo(const wxTreeItemId& node) { wxUIActionSimulator().MouseMove(Ctrl().ClientToScreen(Centre(node))); }
    CTagItem* m_b = nullptr;
    wxTreeItemId m_nodeA;
    wxTreeItemId m_nodeB;
};

TEST_F(TreeHover, TheNodeUnderThePointerIsSelectedOnceItRestedTheHoverTime)
{
    const wxTreeItemId nodeA = m_nodeA, nodeB = m_nodeB;
    constexpr DWORD kHoverMs = 2000;
    SetHover(true, kHoverMs);

    const auto start = std::chrono::steady_clock::now();
    MoveTo(nodeB);
    ASSERT_TRUE(test::PumpUntil([&] { return Hot() == wxUIntPtr(nodeB.GetID()); }, std::chrono::seconds(10)));
    // Hot at once, underlined; selected only later.
    EXPECT_EQ(Ctrl().GetSelection(), nodeA);
    EXPECT_TRUE(Ctrl().GetItemFont(nodeB).GetUnderlined());
    EXPECT_TRUE(test::SaveScreenshot(Frame(), ::test::TestArtifactPath("configurator-tree-hover.png")));
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetSelection() == nodeB; }, std::chrono::seconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHoverMs));
    EXPECT_EQ(Doc().GetCurrentItem(), m_b->GetHandle());

    // Moving off the tree ends the hot mark.
    wxUIActionSimulator().MouseMove(Frame().GetScreenRect().GetBottomRight() + wxPoint(20, 20));
    EXPECT_TRUE(test::PumpUntil([&] { return Hot() == 0; }, std::chrono::seconds(10)));
    EXPECT_FALSE(Ctrl().GetItemFont(nodeB).IsOk() && Ctrl().GetItemFont(nodeB).GetUnderlined());
}

TEST_F(TreeHover, SwitchedOffNothingIsHotOrSelected)
{
    SetHover(false, 100);
    int motions = 0;
    Ctrl().Bind(wxEVT_MOTION, [&](wxMouseEvent& event) {
        ++motions;
        event.Skip();
    });
    MoveTo(m_nodeB);
    ASSERT_TRUE(test::PumpUntil([&] { return motions > 0; }, std::chrono::seconds(10)));
    test::Settle();
    EXPECT_EQ(Hot(), 0u);
    EXPECT_FALSE(Tree()->GetHoverSelection().IsRunning());
    EXPECT_EQ(Ctrl().GetSelection(), m_nodeA);
}

// The selected node's text stays readable, light on the selection colour,
// with the focus in the tree, with the pointer on it, and with the focus
// elsewhere.
TEST_F(TreeHover, TheSelectedNodeReadsLightOnTheSelectionFocusedHoveredOrNot)
{
    SetHover(true, 60000);
    const wxTreeItemId node = m_nodeA;
    const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        const std::string path = ::test::TestArtifactPath(std::string("configurator-tree-selected-") + state + ".png");
        ASSERT_TRUE(test::SaveScreenshot(Frame(), path));
        wxRect rect;
        ASSERT_TRUE(Ctrl().GetBoundingRect(node, rect, true));
        rect.Offset(Ctrl().GetScreenPosition() - Frame().GetScreenPosition());
        const wxColour text = test::TextColourIn(wxImage(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG), rect);
        EXPECT_TRUE(test::IsNear(text, light)) << text.GetAsString(wxC2S_HTML_SYNTAX);
    };
    Ctrl().SetFocus();
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().HasFocus(); }, std::chrono::seconds(5)));
    check("focused");
    MoveTo(node);
    ASSERT_TRUE(test::PumpUntil([&] { return Hot() == wxUIntPtr(node.GetID()); }, std::chrono::seconds(10)));
    check("hovered");
    wxUIActionSimulator().MouseMove(Frame().GetScreenRect().GetBottomRight() + wxPoint(20, 20));
    ASSERT_TRUE(test::PumpUntil([&] { return Hot() == 0; }, std::chrono::seconds(10)));
    CPaneView* other = Frame().GetListView() ? Frame().GetListView() : Frame().GetFormView();
    ASSERT_NE(other, nullptr);
    other->SetFocus();
    ASSERT_TRUE(test::PumpUntil([&] { return !Ctrl().HasFocus(); }, std::chrono::seconds(5)));
    check("unfocused");
}

// ---- Drag and drop ----

class TreeDrops : public TreeView {
protected:
    void SetUp() override
    {
        TreeView::SetUp();
        m_a = AddDevice("A");
        m_b = AddDevice("B");
        m_folder = Add(m_a, kFolderType, "F");
        m_subfolder = Add(m_folder, kFolderType, "G");
        Shown(m_subfolder);
        Shown(m_b);
        test::Settle();
    }
    CDropTarget& Target() { return Tree()->GetTreeDropTarget(); }
    CTagItem* m_a = nullptr;
    CTagItem* m_b = nullptr;
    CTagItem* m_folder = nullptr;
    CTagItem* m_subfolder = nullptr;
};

TEST_F(TreeDrops, AFolderMovesOntoAnotherDeviceAndCtrlCopies)
{
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_folder});
    const wxPoint onB = Centre(Node(m_b));
    EXPECT_EQ(Target().DragEnter(data, true, false, onB, false), Support::DROPEFFECT_MOVE);
    EXPECT_EQ(Target().DragOver(onB, true), Support::DROPEFFECT_COPY);
    EXPECT_EQ(Tree()->GetDropHighlight(), Node(m_b));
    const DWORD effect = Target().ChooseDropEffect(onB);
    EXPECT_EQ(effect, Support::DROPEFFECT_COPY);
    EXPECT_FALSE(Tree()->GetDropHighlight().IsOk());
    EXPECT_EQ(Target().PerformDrop(test::DeliverDrag(data), onB, effect), Support::DROPEFFECT_COPY);
    test::Settle();
    EXPECT_EQ(ChildNames(m_a), std::vector<std::string>{"F"});
    EXPECT_EQ(ChildNames(m_b), std::vector<std::string>{"F"});
    EXPECT_TRUE(Ctrl().IsExpanded(Node(m_b)));
}

TEST_F(TreeDrops, ALevelOntoItsOwnChildIsRefused)
{
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_folder});
    const wxPoint onFolder = Centre(Node(m_subfolder));
    Target().DragEnter(data, true, false, onFolder, false);
    const DWORD effect = Target().ChooseDropEffect(onFolder);
    ASSERT_EQ(effect, Support::DROPEFFECT_MOVE);
    m_answers.messageAnswers = {wxID_OK, wxID_OK};
    EXPECT_EQ(Target().PerformDrop(test::DeliverDrag(data), onFolder, effect), Support::DROPEFFECT_NONE);
    test::Settle();
    ASSERT_FALSE(m_answers.messages.empty());
    const std::string refused = configdb::LoadConfigString(50235);
    EXPECT_NE(m_answers.messages.front().find(refused.substr(0, 12)), std::string::npos) << m_answers.messages.front();
    EXPECT_TRUE(ChildNames(m_subfolder).empty());
    EXPECT_EQ(ChildNames(m_a), std::vector<std::string>{"F"});
}

TEST_F(TreeDrops, ARightButtonDragAsksAndCancelDropsNothing)
{
    std::vector<std::string> shown;
    Target().SetMenuRunner([&](wxWindow&, const std::vector<configdoc::CDropMenuItem>& items, const wxPoint&) {
        for (const auto& item : items) shown.push_back(item.text);
        return UINT(Support::ID_DROP_CANCEL);
    });
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_folder});
    const wxPoint onB = Centre(Node(m_b));
    Target().DragEnter(data, true, true, onB, false);
    EXPECT_EQ(Target().ChooseDropEffect(onB), Support::DROPEFFECT_NONE);
    EXPECT_EQ(shown, (std::vector<std::string>{"&Move Here", "&Copy Here", "", "Cancel"}));
    EXPECT_TRUE(ChildNames(m_b).empty());
}

TEST_F(TreeDrops, AClosedNodeOpensOnceAfterARest)
{
    DWORD now = 5000;
    Tree()->SetRestClock([&] { return now; });
    Ctrl().Collapse(Node(m_a));
    ASSERT_FALSE(Ctrl().IsExpanded(Node(m_a)));
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_b});
    const wxPoint onA = Centre(Node(m_a));
    Target().DragEnter(data, true, false, onA, false);
    ASSERT_EQ(Tree()->GetDropHighlight(), Node(m_a));
    now += 1000;
    Target().OnTimer();
    EXPECT_FALSE(Ctrl().IsExpanded(Node(m_a)));
    now += 2;
    Target().OnTimer();
    EXPECT_TRUE(Ctrl().IsExpanded(Node(m_a)));
    Ctrl().Collapse(Node(m_a));
    now += 5000;
    Target().DragOver(onA, false);
    Target().OnTimer();
    EXPECT_FALSE(Ctrl().IsExpanded(Node(m_a)));
    Target().DragLeave();
}

TEST_F(TreeDrops, TheBottomBandScrollsLineByLine)
{
    for (int i = 0; i < 60; ++i) AddDevice("S" + std::to_string(100 + i));
    Ctrl().Expand(Shown(Space()));
    Ctrl().Scroll(0, 0);
    test::Settle();
    const wxSize size = Ctrl().GetClientSize();
    ASSERT_GT(Ctrl().GetScrollRange(wxVERTICAL), Ctrl().GetScrollThumb(wxVERTICAL));
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_b});
    Target().DragEnter(data, true, false, wxPoint(size.x / 2, size.y - 3), false);
    std::vector<int> positions{Ctrl().GetScrollPos(wxVERTICAL)};
    test::PumpUntil(
        [&] {
            if (Ctrl().GetScrollPos(wxVERTICAL) != positions.back())
                positions.push_back(Ctrl().GetScrollPos(wxVERTICAL));
            return positions.size() >= 4;
        },
        std::chrono::seconds(5));
    Target().DragLeave();
    ASSERT_GE(positions.size(), 4u);
    for (size_t i = 1; i < positions.size(); ++i) EXPECT_EQ(positions[i], positions[i - 1] + 1);
}

// Drags by the pointer: xdotool, a separate process, presses on the
// node, moves in steps past the drag threshold (Ctrl held for a copy) and
// releases over the other, while this process runs its event loop.
class TreePointerDrags : public TreeDrops {
protected:
    void DragByPointer(CTagItem* from, CTagItem* to, bool ctrl, std::function<void()> beforeRelease = {})
    {
        EXPECT_EQ(test::DragByPointer(XDOTOOL, Ctrl().ClientToScreen(Centre(Node(from))),
                                      Ctrl().ClientToScreen(Centre(Node(to))), ctrl, 1, std::move(beforeRelease)),
                  0);
    }
};

TEST_F(TreePointerDrags, AFolderMovesOntoAnotherDevice)
{
    DragByPointer(m_folder, m_b, false);
    EXPECT_TRUE(
        test::PumpUntil([&] { return ChildNames(m_b) == std::vector<std::string>{"F"}; }, std::chrono::seconds(10)));
    EXPECT_TRUE(test::PumpUntil([&] { return ChildNames(m_a).empty(); }, std::chrono::seconds(10)));
}

TEST_F(TreePointerDrags, TheDragShowsThePictureAndNameAtThePointer)
{
    const wxImage image =
        MakeDragImage(Ctrl(), Ctrl().GetImageList(), ItemImageIndex(Doc(), m_folder), "F").ConvertToImage();
    ASSERT_TRUE(image.IsOk());
    const std::string path = ::test::TestArtifactPath("configurator-tree-drag.png");
    bool shown = false;
    DragByPointer(m_folder, m_b, false, [&] {
        EXPECT_EQ(Tree()->GetDropHighlight(), Node(m_b));
        if (test::SaveScreenshot(Frame(), path, false))
            shown = test::ContainsPicture(wxImage(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG), image);
    });
    EXPECT_TRUE(
        test::PumpUntil([&] { return ChildNames(m_b) == std::vector<std::string>{"F"}; }, std::chrono::seconds(10)));
    EXPECT_TRUE(shown);
}

TEST_F(TreePointerDrags, ACtrlDragCopiesAndKeepsTheSource)
{
    DragByPointer(m_folder, m_b, true);
    EXPECT_TRUE(
        test::PumpUntil([&] { return ChildNames(m_b) == std::vector<std::string>{"F"}; }, std::chrono::seconds(10)));
    test::Settle();
    EXPECT_EQ(ChildNames(m_a), std::vector<std::string>{"F"});
}

TEST_F(TreeDrops, ThePictureOfTheTree)
{
    // Data items of three types, and every root opened.
    for (const auto& [name, type] : {std::pair{"Level", 7}, std::pair{"Label", 16}, std::pair{"Running", 1}}) {
        CTagItem* item = Add(m_subfolder, kDataItemType, name);
        ASSERT_TRUE(Doc().BeginEditItem(item));
        ASSERT_TRUE(Doc().SetItemValue(item, "ModbusType", CComVariant(LONG(type)), true));
        ASSERT_TRUE(Doc().SaveItem(item));
        Shown(item);
    }
    for (const auto& root : Doc().GetRootLevel()->GetLevels()) Ctrl().Expand(Shown(root.get()));
    Ctrl().Expand(Node(m_subfolder));
    ASSERT_TRUE(Doc().BeginEditItem(m_a)); // bold while it has pending edits
    Doc().UpdateAllViews(nullptr, configdoc::EUpdateHint::EditState, m_a);
    ASSERT_TRUE(Doc().CopyToClipboard(m_b, true)); // grey while cut
    Tree()->SelectItemByHandle(m_folder->GetHandle());
    test::Settle();
    EXPECT_TRUE(Ctrl().IsBold(Node(m_a)));
    EXPECT_TRUE(Ctrl().GetItemTextColour(Node(m_b)).IsOk());
    // Every node its picture; the cut one dimmed.
    ASSERT_NE(Ctrl().GetImageList(), nullptr);
    std::function<void(const wxTreeItemId&)> check = [&](const wxTreeItemId& parent) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = Ctrl().GetFirstChild(parent, cookie); node.IsOk();
             node = Ctrl().GetNextChild(parent, cookie)) {
            CTagItem* item = Doc().GetDatabase().FindItem(Tree()->GetNodeHandle(node));
            ASSERT_NE(item, nullptr);
            SCOPED_TRACE(item->GetName());
            const int image = Ctrl().GetItemImage(node);
            EXPECT_GE(image, 0);
            EXPECT_LT(image, Ctrl().GetImageList()->GetImageCount());
            EXPECT_EQ(image, ItemImageIndex(Doc(), item));
            EXPECT_EQ(Ctrl().GetItemImage(node, wxTreeItemIcon_Selected), ItemImageIndex(Doc(), item, true));
            check(node);
        }
    };
    check(Ctrl().GetRootItem());
    EXPECT_EQ(Ctrl().GetItemImage(Node(m_b)), GhostedImage(configdoc::IMAGE_DEVICE));
    EXPECT_EQ(Ctrl().GetItemImage(Node(m_folder), wxTreeItemIcon_Selected), configdoc::IMAGE_FOLDER_OPEN);
    EXPECT_TRUE(test::SaveScreenshot(Frame(), ::test::TestArtifactPath("configurator-tree.png")));
    Doc().CancelItemEdit(m_a);
}

} // namespace
} // namespace configapp
