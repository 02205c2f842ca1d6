// Drops onto the tree's nodes (the drop target's steps driven directly, and
// whole drags by the pointer) and the selection that follows the hovering
// pointer.
#include <wx/uiaction.h>

#include "configurator/app/tests/TreeViewFixture.h"

namespace configapp {
namespace {

// ---- Hover selection ----

// The pointer moves as the X server moves it (wxUIActionSimulator), as a
// user's does.
class TreeHover : public TreeView {
protected:
    // Devices A and B shown, A selected.
    void SetUp() override
    {
        TreeView::SetUp();
        // B is added and shown first and A is selected last, so a test starts with A as the
        // current item and B as another node to point at.
        m_b = AddDevice("B");
        m_nodeB = Shown(m_b);
        m_nodeA = Select(AddDevice("A"));
    }
    void TearDown() override
    {
        // The hover options are reached through a free function, not held by the fixture, so a
        // test's values are put back here. This has to come before the base TearDown, since
        // SetHover still needs the document.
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
    // The hot row is the node's ID pointer as an integer, and 0 when no node is hot, which is why
    // tests compare it with wxUIntPtr(node.GetID()).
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

    // Taken before the pointer moves, so the measured time covers the whole rest and slow event
    // handling can only lengthen it. A result under 2000 ms therefore means the node was selected
    // too early.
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
    // An item without a font of its own may give an invalid font, and asking that for its
    // underline would assert, so IsOk comes first.
    EXPECT_FALSE(Ctrl().GetItemFont(nodeB).IsOk() && Ctrl().GetItemFont(nodeB).GetUnderlined());
}

TEST_F(TreeHover, SwitchedOffNothingIsHotOrSelected)
{
    // The hover time is short so that the switch, and not a long wait, is what keeps A selected.
    SetHover(false, 100);
    int motions = 0;
    Ctrl().Bind(wxEVT_MOTION, [&](wxMouseEvent& event) {
        ++motions;
        event.Skip();
    });
    MoveTo(m_nodeB);
    // Proof that the pointer reached the tree. Without it the checks below would also pass for a
    // pointer that had not arrived yet.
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
        // The picture starts at the frame's corner, but the rectangle is in the tree's
        // coordinates. With the frame at (100, 200) and the tree at (110, 250) on the screen, a
        // label at (20, 30) is looked for at (30, 80).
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
    // Builds device A holding folder F, which holds folder G, beside an empty device B. Showing G
    // opens A and F, so that the nodes have rectangles to aim at before a drag starts.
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
    // The last argument is the Ctrl state: the same point gives a move without it and a copy once
    // DragOver reports it held.
    EXPECT_EQ(Target().DragEnter(data, true, false, onB, false), Support::DROPEFFECT_MOVE);
    EXPECT_EQ(Target().DragOver(onB, true), Support::DROPEFFECT_COPY);
    EXPECT_EQ(Tree()->GetDropHighlight(), Node(m_b));
    // Ends the hovering part: the effect of the last DragOver is kept and the highlight goes out.
    // The caller then hands this effect on to PerformDrop.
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
    // The point lies on G, the child of the dragged folder F, despite the variable's name.
    const wxPoint onFolder = Centre(Node(m_subfolder));
    Target().DragEnter(data, true, false, onFolder, false);
    const DWORD effect = Target().ChooseDropEffect(onFolder);
    // The hover still offers a move; the refusal comes only from PerformDrop, with a message and
    // no effect.
    ASSERT_EQ(effect, Support::DROPEFFECT_MOVE);
    m_answers.messageAnswers = {wxID_OK, wxID_OK};
    EXPECT_EQ(Target().PerformDrop(test::DeliverDrag(data), onFolder, effect), Support::DROPEFFECT_NONE);
    test::Settle();
    ASSERT_FALSE(m_answers.messages.empty());
    const std::string refused = configuiseam::LoadConfigString(50235);
    EXPECT_NE(m_answers.messages.front().find(refused.substr(0, 12)), std::string::npos) << m_answers.messages.front();
    EXPECT_TRUE(ChildNames(m_subfolder).empty());
    EXPECT_EQ(ChildNames(m_a), std::vector<std::string>{"F"});
}

TEST_F(TreeDrops, ARightButtonDragAsksAndCancelDropsNothing)
{
    std::vector<std::string> shown;
    // Takes the place of the popup menu: it notes the entries it was given and answers Cancel, so
    // no real menu has to be opened and closed.
    Target().SetMenuRunner([&](wxWindow&, const std::vector<configdoc::CDropMenuItem>& items, const wxPoint&) {
        for (const auto& item : items) shown.push_back(item.text);
        return UINT(Support::ID_DROP_CANCEL);
    });
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_folder});
    const wxPoint onB = Centre(Node(m_b));
    Target().DragEnter(data, true, true, onB, false);
    // The menu runs inside ChooseDropEffect. Cancel gives no effect, so there is nothing to hand
    // to PerformDrop.
    EXPECT_EQ(Target().ChooseDropEffect(onB), Support::DROPEFFECT_NONE);
    EXPECT_EQ(shown, (std::vector<std::string>{"&Move Here", "&Copy Here", "", "Cancel"}));
    EXPECT_TRUE(ChildNames(m_b).empty());
}

TEST_F(TreeDrops, AClosedNodeOpensOnceAfterARest)
{
    // Time is driven by hand in this test: the clock reads this variable and OnTimer is called
    // directly, so a rest has an exact length without waiting.
    DWORD now = 5000;
    Tree()->SetRestClock([&] { return now; });
    Ctrl().Collapse(Node(m_a));
    ASSERT_FALSE(Ctrl().IsExpanded(Node(m_a)));
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_b});
    const wxPoint onA = Centre(Node(m_a));
    Target().DragEnter(data, true, false, onA, false);
    ASSERT_EQ(Tree()->GetDropHighlight(), Node(m_a));
    // The rest began at 5000. At 6000, exactly 1000 ms on, the node is still closed; at 6002 it is
    // open, so the limit has to be passed, not just reached.
    now += 1000;
    Target().OnTimer();
    EXPECT_FALSE(Ctrl().IsExpanded(Node(m_a)));
    now += 2;
    Target().OnTimer();
    EXPECT_TRUE(Ctrl().IsExpanded(Node(m_a)));
    Ctrl().Collapse(Node(m_a));
    // The pointer has not left the node, so even 5000 ms more do not open it a second time after
    // it was closed.
    now += 5000;
    Target().DragOver(onA, false);
    Target().OnTimer();
    EXPECT_FALSE(Ctrl().IsExpanded(Node(m_a)));
    Target().DragLeave();
}

TEST_F(TreeDrops, TheBottomBandScrollsLineByLine)
{
    // Enough devices to make the tree taller than its window, named S100 to S159. The assertion on
    // the scroll range below confirms that there is something to scroll.
    for (int i = 0; i < 60; ++i) AddDevice("S" + std::to_string(100 + i));
    Ctrl().Expand(Shown(Space()));
    Ctrl().Scroll(0, 0);
    test::Settle();
    const wxSize size = Ctrl().GetClientSize();
    ASSERT_GT(Ctrl().GetScrollRange(wxVERTICAL), Ctrl().GetScrollThumb(wxVERTICAL));
    CComPtr<IDataObject> data = Doc().CreateDragSource({m_b});
    // Three pixels above the bottom edge. No further position is given, so the scrolling that
    // follows has to come from the target's own timing while the loop runs.
    Target().DragEnter(data, true, false, wxPoint(size.x / 2, size.y - 3), false);
    std::vector<int> positions{Ctrl().GetScrollPos(wxVERTICAL)};
    // Records a position when it differs from the last one and stops at four. The result is
    // ignored because the size check below also catches a timeout.
    test::PumpUntil(
        [&] {
            if (Ctrl().GetScrollPos(wxVERTICAL) != positions.back())
                positions.push_back(Ctrl().GetScrollPos(wxVERTICAL));
            return positions.size() >= 4;
        },
        std::chrono::seconds(5));
    Target().DragLeave();
    ASSERT_GE(positions.size(), 4u);
    // Neighbouring positions must differ by one, as in 0, 1, 2, 3; a jump of a page or a step back
    // fails.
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
    // The expected picture is drawn with MakeDragImage from the folder's own image and name and
    // then searched for in the screenshot, so no stored picture has to be kept in step.
    const wxImage image =
        MakeDragImage(Ctrl(), Ctrl().GetImageList(), ItemImageIndex(Doc(), m_folder), "F").ConvertToImage();
    ASSERT_TRUE(image.IsOk());
    const std::string path = ::test::TestArtifactPath("configurator-tree-drag.png");
    bool shown = false;
    // Runs before the release, while the highlight and the drag picture are still there to be
    // checked.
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
    // The copy has arrived, but a wrong removal of the source could still follow, so the loop
    // settles before A is read.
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
    // A std::function, because a lambda held in auto could not call itself by name. It walks the
    // nodes already in the tree, so a level not yet read adds nothing.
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
    // The walk compares with ItemImageIndex; these two checks name the expected pictures outright,
    // so an error inside that function shows too.
    EXPECT_EQ(Ctrl().GetItemImage(Node(m_b)), GhostedImage(configdoc::IMAGE_DEVICE));
    EXPECT_EQ(Ctrl().GetItemImage(Node(m_folder), wxTreeItemIcon_Selected), configdoc::IMAGE_FOLDER_OPEN);
    EXPECT_TRUE(test::SaveScreenshot(Frame(), ::test::TestArtifactPath("configurator-tree.png")));
    // Ends the edit begun above, so that the fixture closes without a pending change on A.
    Doc().CancelItemEdit(m_a);
}

} // namespace
} // namespace configapp
