// The tree pane on a fixture database: loading, marks, renaming, deleting,
// batches and the save question.
#include <wx/uiaction.h>

#include "configurator/app/tests/TreeViewFixture.h"

namespace configapp {
namespace {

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
    EXPECT_EQ(m_answers.messages.back().substr(0, 9), configuiseam::LoadConfigString(50200).substr(0, 9));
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

} // namespace
} // namespace configapp
