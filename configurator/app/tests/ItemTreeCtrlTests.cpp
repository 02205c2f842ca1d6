// The tree control of the tree pane on its own, in a frame of its own:
// keys and clicks arrive as real input (wxUIActionSimulator) through the
// focus, as a user's do. Node texts come from a table of names by handle.
#include <cctype>
#include <map>

#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/views/tree/CItemTreeCtrl.h"

namespace configapp {
namespace {

// Fixture for one tree that fills a frame and hides its root. Add gives each node a handle and a
// name, Screen finds the point to click for a node, and Click and Press send the input. The tree
// itself is handed no texts but the root's empty one: they are looked up in m_names by handle, so
// changing the map changes what a node shows.
class ItemTreeCtrl : public ::testing::Test {
protected:
    // The application has to exist before the first window. Showing the frame and settling come
    // last, so that the sizer has laid out the tree before a test asks for a position on the
    // screen.
    void SetUp() override
    {
        test::App();
        m_frame = new wxFrame(nullptr, wxID_ANY, "tree", wxPoint(40, 40), wxSize(320, 400));
        m_tree = new CItemTreeCtrl(m_frame, wxID_ANY,
                                   wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxTR_HIDE_ROOT);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_tree, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        // Looks the name up at the time of the call. A handle missing from m_names gets an empty
        // name there, since operator[] inserts one.
        m_tree->SetTextSource([this](DWORD handle) { return wxString::FromUTF8(m_names[handle]); });
        m_root = m_tree->AddRoot("");
        m_frame->Show();
        m_frame->Raise();
        test::Settle();
    }
    void TearDown() override
    {
        // Destroys the tree with its frame. wx deletes a top-level window later, from the event
        // loop, so Settle follows while m_names, which the text source reads, still exists.
        m_frame->Destroy();
        test::Settle();
    }
    // Appends a node under the next free handle; handles count up from 100 and are not used twice
    // within a test. With button set, the node claims children before it has any, which is how a
    // level that is filled on opening begins.
    wxTreeItemId Add(const wxTreeItemId& parent, const std::string& name, bool button = false)
    {
        const DWORD handle = m_nextHandle++;
        // The name goes in before the node, so the text source can answer even if it is asked
        // during the append.
        m_names[handle] = name;
        CItemTreeCtrl::CNodeLook look;
        look.hasChildren = button;
        return m_tree->AppendNode(parent, handle, look);
    }
    std::string Text(const wxTreeItemId& node) { return node.IsOk() ? m_tree->GetItemText(node).utf8_string() : ""; }
    // Screen point for a click on a node: the middle of its label, or its button if the flag asks
    // for that. The node has to be on screen, because GetBoundingRect fails for one that is not.
    wxPoint Screen(const wxTreeItemId& node, int flag)
    {
        wxRect rect;
        EXPECT_TRUE(m_tree->GetBoundingRect(node, rect, true));
        wxPoint at = rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
        // The button's position is not known from outside, so the search starts at the label's
        // left edge and goes left one pixel at a time until HitTest reports this node's button.
        if (flag == wxTREE_HITTEST_ONITEMBUTTON)
            for (at.x = rect.x; at.x > 0; --at.x) {
                int flags = 0;
                if (m_tree->HitTest(at, flags) == node && (flags & wxTREE_HITTEST_ONITEMBUTTON)) break;
            }
        return m_tree->ClientToScreen(at);
    }
    // Moves first and settles, so that the tree has seen the pointer arrive before the button goes
    // down. The point is in screen coordinates, as Screen returns them.
    void Click(const wxPoint& screen, int button = wxMOUSE_BTN_LEFT)
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(screen);
        test::Settle();
        mouse.MouseClick(button);
        test::Settle();
    }
    // Simulated keys go to the window that has the focus, and the focus may arrive some time after
    // SetFocus, so this waits up to five seconds for it.
    void Focus()
    {
        m_tree->SetFocus();
        ASSERT_TRUE(test::PumpUntil([&] { return m_tree->HasFocus(); }, std::chrono::seconds(5)));
    }
    // The key goes to whichever window has the focus: the tree after Focus, or the label editor
    // while one is open.
    void Press(int key)
    {
        wxUIActionSimulator().Char(key);
        test::Settle();
    }

    // Initialised with the fixture object, so the display is asked for before SetUp reaches
    // test::App().
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    wxFrame* m_frame = nullptr;
    CItemTreeCtrl* m_tree = nullptr;
    wxTreeItemId m_root;
    // Node names by handle, read by the text source and by the tests that rename a node.
    std::map<DWORD, std::string> m_names;
    DWORD m_nextHandle = 100;
};

// A, B and C at the top; A holds A1 and A2, A2 holds A2a; B shows a button
// and gets its child B1 only when it opens, as the pane reads a level.
TEST_F(ItemTreeCtrl, KeysWalkAcrossOpenAndClosedLevels)
{
    const wxTreeItemId a = Add(m_root, "A");
    Add(a, "A1");
    const wxTreeItemId a2 = Add(a, "A2");
    Add(a2, "A2a");
    const wxTreeItemId b = Add(m_root, "B", true);
    Add(m_root, "C");
    int expanding = 0;
    // Fills B when it is about to open. The child count keeps a second opening from adding B1
    // again; A and A2 pass through here too but are just counted.
    m_tree->Bind(wxEVT_TREE_ITEM_EXPANDING, [&](wxTreeEvent& event) {
        ++expanding;
        if (event.GetItem() == b && m_tree->GetChildrenCount(b, false) == 0) Add(b, "B1");
    });
    m_tree->SelectItem(a);
    Focus();

    // Each row is a key and the state expected after it, and starts from the state the row before
    // left. Right on closed A opens it and keeps the selection; Right again moves to A1. Left
    // works the other way: from A2a to A2, then it closes A2, then moves to A, then closes A.
    const struct {
        int key;
        const char* selected;
        bool aOpen, a2Open, bOpen;
    } steps[] = {
        {WXK_DOWN, "B", false, false, false},      {WXK_UP, "A", false, false, false},
        {WXK_RIGHT, "A", true, false, false},      {WXK_RIGHT, "A1", true, false, false},
        {WXK_DOWN, "A2", true, false, false},      {WXK_RIGHT, "A2", true, true, false},
        {WXK_RIGHT, "A2a", true, true, false},     {WXK_DOWN, "B", true, true, false},
        {WXK_UP, "A2a", true, true, false},        {WXK_LEFT, "A2", true, true, false},
        {WXK_LEFT, "A2", true, false, false},      {WXK_LEFT, "A", true, false, false},
        {WXK_LEFT, "A", false, false, false},      {WXK_END, "C", false, false, false},
        {WXK_HOME, "A", false, false, false},      {WXK_DOWN, "B", false, false, false},
        {WXK_RIGHT, "B", false, false, true},      {WXK_DOWN, "B1", false, false, true},
        {WXK_LEFT, "B", false, false, true},       {WXK_NUMPAD_SUBTRACT, "B", false, false, false},
        {WXK_NUMPAD_ADD, "B", false, false, true},
    };
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << step++ << " to " << s.selected);
        Press(s.key);
        EXPECT_EQ(Text(m_tree->GetSelection()), s.selected);
        EXPECT_EQ(m_tree->IsExpanded(a), s.aOpen);
        // A2 is closed by a Left of its own before A closes, so the false values at the end do not
        // depend on what closing a parent does to the nodes below it.
        EXPECT_EQ(m_tree->IsExpanded(a2), s.a2Open);
        EXPECT_EQ(m_tree->IsExpanded(b), s.bOpen);
    }
    EXPECT_EQ(expanding, 4); // A, A2, B twice; B's child was read once
    EXPECT_EQ(m_tree->GetChildrenCount(b, false), 1u);
}

// A click on a button opens or closes the node and leaves the selection;
// a click on a label selects; a click below the last row does nothing. A
// node closed over the selection takes it.
TEST_F(ItemTreeCtrl, AClickOnAButtonTogglesAndOnALabelSelects)
{
    const wxTreeItemId a = Add(m_root, "A");
    const wxTreeItemId a1 = Add(a, "A1");
    const wxTreeItemId b = Add(m_root, "B");
    // Selected before the handler below is bound, so this change is not in the list.
    m_tree->SelectItem(b);
    test::Settle();
    std::vector<std::string> changes;
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, [&](wxTreeEvent& event) { changes.push_back(Text(event.GetItem())); });

    Click(Screen(a, wxTREE_HITTEST_ONITEMBUTTON));
    EXPECT_TRUE(m_tree->IsExpanded(a));
    EXPECT_EQ(m_tree->GetSelection(), b);
    // A1 has a row to click because the click before has opened A.
    Click(Screen(a1, wxTREE_HITTEST_ONITEMLABEL));
    EXPECT_EQ(m_tree->GetSelection(), a1);
    wxRect last;
    ASSERT_TRUE(m_tree->GetBoundingRect(b, last));
    // B is the last row, so three row heights below its bottom edge there is no node to hit.
    Click(m_tree->ClientToScreen(wxPoint(last.width / 2, last.GetBottom() + 3 * last.height)));
    EXPECT_EQ(m_tree->GetSelection(), a1);
    // A1 is selected and its row goes away when A closes, so the selection has to move up to A.
    Click(Screen(a, wxTREE_HITTEST_ONITEMBUTTON));
    EXPECT_FALSE(m_tree->IsExpanded(a));
    EXPECT_EQ(m_tree->GetSelection(), a);
    // Two changes for four clicks: the label click gave A1 and the closing gave A. Neither the
    // click that opened A nor the one below the rows reported any.
    EXPECT_EQ(changes, (std::vector<std::string>{"A1", "A"}));

    // A double click activates; nobody takes it, so the node opens. A
    // right click selects the node and asks for its menu.
    wxUIActionSimulator mouse;
    // A was closed just above, so finding it open afterwards shows that the double click did it.
    mouse.MouseMove(Screen(a, wxTREE_HITTEST_ONITEMLABEL));
    test::Settle();
    mouse.MouseDblClick();
    test::Settle();
    EXPECT_TRUE(m_tree->IsExpanded(a));
    std::vector<std::string> menus;
    m_tree->Bind(wxEVT_TREE_ITEM_MENU, [&](wxTreeEvent& event) { menus.push_back(Text(event.GetItem())); });
    Click(Screen(b, wxTREE_HITTEST_ONITEMLABEL), wxMOUSE_BTN_RIGHT);
    EXPECT_EQ(menus, std::vector<std::string>{"B"});
    EXPECT_EQ(m_tree->GetSelection(), b);
}

// Many nodes appended below the rows on screen leave those where they were;
// the scroll range then spans every row, End shows the last one and a
// click on a row found by scrolling selects that row's node.
TEST_F(ItemTreeCtrl, ManyNodesScrollAsOneRangeAndEndShowsTheLast)
{
    const wxTreeItemId top = Add(m_root, "Top");
    // Has a button but no children yet; without the button there would be nothing to open.
    const wxTreeItemId level = Add(m_root, "Level", true);
    m_tree->SelectItem(top);
    test::Settle();
    ASSERT_EQ(m_tree->GetFirstVisibleItem(), top);
    // The level's nodes come as it opens, as the pane reads them.
    constexpr int kCount = 100000;
    // Set by the handler to the node added latest, so after the opening it is N99999, the one End
    // must reach.
    wxTreeItemId last;
    m_tree->Bind(wxEVT_TREE_ITEM_EXPANDING, [&](wxTreeEvent&) {
        m_tree->Reserve(kCount);
        for (int i = 0; i < kCount; ++i) last = Add(level, "N" + std::to_string(i));
    });
    m_tree->Expand(level);
    test::Settle();
    ASSERT_TRUE(m_tree->IsExpanded(level));
    EXPECT_EQ(m_tree->GetFirstVisibleItem(), top);
    EXPECT_EQ(m_tree->GetScrollPos(wxVERTICAL), 0);
    // The range counts rows: 100000 children plus Top and Level make 100002. The hidden root has
    // no row.
    EXPECT_EQ(m_tree->GetScrollRange(wxVERTICAL), kCount + 2);

    Focus();
    Press(WXK_END);
    EXPECT_EQ(m_tree->GetSelection(), last);
    EXPECT_TRUE(m_tree->IsVisible(last));
    wxRect rect;
    ASSERT_TRUE(m_tree->GetBoundingRect(last, rect, true));
    // Being visible could mean partly cut off, so both edges of the label are checked against the
    // client area.
    EXPECT_GE(rect.y, 0);
    EXPECT_LE(rect.GetBottom(), m_tree->GetClientSize().y);
    // At the very end the position is the range less the rows that fit in the window, which is the
    // furthest the bar can go.
    EXPECT_EQ(m_tree->GetScrollPos(wxVERTICAL),
              m_tree->GetScrollRange(wxVERTICAL) - m_tree->GetScrollThumb(wxVERTICAL));

    // Puts row 5000 at the top; -1 leaves the horizontal position alone.
    m_tree->Scroll(-1, 5000);
    test::Settle();
    const wxTreeItemId shown = m_tree->GetFirstVisibleItem();
    EXPECT_EQ(Text(shown), "N4998"); // rows 0 and 1 are Top and Level
    // Two rows below N4998 is N5000. It is on screen already, so selecting it must not scroll,
    // which the last check confirms.
    const wxTreeItemId below = m_tree->GetNextVisible(m_tree->GetNextVisible(shown));
    Click(Screen(below, wxTREE_HITTEST_ONITEMLABEL));
    EXPECT_EQ(Text(m_tree->GetSelection()), "N5000");
    EXPECT_EQ(Text(m_tree->GetFirstVisibleItem()), "N4998");
}

// The label editor ends by Enter with the text typed, by Escape without it,
// and not at all when its start is vetoed.
TEST_F(ItemTreeCtrl, ALabelEditIsAcceptedOrCancelled)
{
    const wxTreeItemId node = Add(m_root, "Old");
    Add(m_root, "Other");
    m_tree->SelectItem(node);
    // Read by the handler through a reference, so setting it later in the test makes the next edit
    // refused.
    bool veto = false;
    std::vector<std::pair<std::string, bool>> ends;
    m_tree->Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, [&](wxTreeEvent& event) {
        if (veto) event.Veto();
    });
    // Records how each edit ended, and stores an accepted text under the node's handle. That is
    // what makes the new name show, as the tree reads its texts from m_names; a cancelled edit
    // leaves the map alone.
    m_tree->Bind(wxEVT_TREE_END_LABEL_EDIT, [&](wxTreeEvent& event) {
        ends.emplace_back(event.GetLabel().utf8_string(), event.IsEditCancelled());
        if (!event.IsEditCancelled()) m_names[m_tree->GetItemHandle(event.GetItem())] = event.GetLabel().utf8_string();
    });
    // Escape has to come first: it leaves "Old" in place for the second case to start from. The
    // event carries the typed text in both cases, and the flag alone tells them apart.
    const struct {
        int key;
        const char* shown;
        std::pair<std::string, bool> end;
    } cases[] = {
        {WXK_ESCAPE, "Old", {"Typed", true}},
        {WXK_RETURN, "Typed", {"Typed", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ends.clear();
        wxTextCtrl* edit = m_tree->EditLabel(node);
        ASSERT_NE(edit, nullptr);
        // The editor must have the focus before the typing, or the letters would go to another
        // window.
        ASSERT_TRUE(test::PumpUntil([&] { return edit->HasFocus(); }, std::chrono::seconds(5)));
        EXPECT_EQ(edit->GetValue(), wxString::FromUTF8(Text(node)));
        // Typed without clearing the field first. The result is "Typed" and not "OldTyped", so the
        // editor has to open with its text selected.
        wxUIActionSimulator().Text("Typed");
        test::Settle();
        Press(c.key);
        // The editor may go away some time after the key, so the test waits for it before counting
        // the end events; exactly one is expected.
        EXPECT_TRUE(test::PumpUntil([&] { return m_tree->GetEditControl() == nullptr; }, std::chrono::seconds(5)));
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends.front(), c.end);
        EXPECT_EQ(Text(node), c.shown);
        // The focus has to return to the tree, so that the keys work there again after an edit.
        EXPECT_TRUE(m_tree->HasFocus());
    }
    // A refused start gives no editor, neither as the return value nor from GetEditControl.
    veto = true;
    EXPECT_EQ(m_tree->EditLabel(node), nullptr);
    EXPECT_EQ(m_tree->GetEditControl(), nullptr);
}

// Nodes are found by handle while others come and go (freed slots are
// used again), and a parent's children take the order of a handle list.
TEST_F(ItemTreeCtrl, NodesAreFoundByHandleThroughDeletesAndReorders)
{
    const wxTreeItemId level = Add(m_root, "Level");
    std::vector<wxTreeItemId> nodes;
    // Level has handle 100, so these nodes have 101 to 3100.
    for (int i = 0; i < 3000; ++i) nodes.push_back(Add(level, "N" + std::to_string(i)));
    int deleted = 0;
    m_tree->Bind(wxEVT_TREE_DELETE_ITEM, [&](wxTreeEvent&) { ++deleted; });
    // What FindItem should know: each living node by its handle, Level included.
    std::map<DWORD, wxTreeItemId> expected{{m_tree->GetItemHandle(level), level}};
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Read before the delete, after which the node's id may no longer be used.
        const DWORD handle = m_tree->GetItemHandle(nodes[i]);
        // Takes out 1, 4, 7 and so on up to 2998, which is 1000 of the 3000, spread through the
        // whole level.
        if (i % 3 == 1)
            m_tree->Delete(nodes[i]);
        else
            expected[handle] = nodes[i];
    }
    EXPECT_EQ(deleted, 1000);
    // New nodes after the deletes, with handles 3101 to 3600. If one takes over a freed slot, the
    // old handle must still find nothing.
    for (int i = 0; i < 500; ++i) {
        const wxTreeItemId node = Add(level, "M" + std::to_string(i));
        expected[m_tree->GetItemHandle(node)] = node;
    }
    // Goes from 99, one below the first handle, to two handles past the last used one. Handles
    // never given out and those of deleted nodes must both give an invalid id.
    for (DWORD handle = 99; handle < m_nextHandle + 2; ++handle) {
        const auto found = expected.find(handle);
        ASSERT_EQ(m_tree->FindItem(handle), found == expected.end() ? wxTreeItemId() : found->second) << handle;
    }
    // 2000 nodes kept and 500 added make 2500; the one subtracted is Level itself, which is in the
    // map but is not its own child.
    EXPECT_EQ(m_tree->GetChildrenCount(level, false), expected.size() - 1);

    // The reverse order of the handles; a handle of another parent stays out.
    std::vector<DWORD> order;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        if (it->second != level) order.push_back(it->first);
    // Level's own handle, a child of the root, goes in as the second entry. It must neither be
    // moved nor upset the order of the rest, and it is taken out again before the comparison.
    order.insert(order.begin() + 1, m_tree->GetItemHandle(level));
    m_tree->SetChildOrder(level, order);
    std::vector<DWORD> shown;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_tree->GetFirstChild(level, cookie); child.IsOk();
         child = m_tree->GetNextChild(level, cookie))
        shown.push_back(m_tree->GetItemHandle(child));
    order.erase(order.begin() + 1);
    EXPECT_EQ(shown, order);
    // Walks backwards from the last child, so that the links to previous siblings are checked as
    // well as the order forwards.
    EXPECT_EQ(m_tree->GetPrevSibling(m_tree->GetLastChild(level)), m_tree->FindItem(order[order.size() - 2]));

    deleted = 0;
    m_tree->DeleteChildren(level);
    // One delete event for each of the 2500 children and none for Level, which stays.
    EXPECT_EQ(deleted, int(order.size()));
    EXPECT_FALSE(m_tree->FindItem(order.front()).IsOk());
    EXPECT_FALSE(m_tree->ItemHasChildren(level));
}

// ---- Against the toolkit's own tree ----

// The toolkit's tree control (which the tree pane used before it had its
// own) and ours side by side with the same nodes and style; each takes the
// same keys and clicks, and after every step both must stand alike: the
// same node selected, the same nodes open, the same menus asked for and
// nodes activated. Label edits are refused, as the pane refuses those it
// did not ask for.
class TreeControls : public ::testing::Test {
protected:
    static constexpr long kStyle = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxTR_HIDE_ROOT;
    // Where a click is aimed, relative to a named node. kBelowRows is off the node's row, further
    // down.
    enum EPart { kButton, kLabel, kRightOfLabel, kBelowRows };
    // What is compared after a step. Nodes are given by their text, since the ids of two controls
    // cannot be compared.
    struct CState {
        std::string selected;
        std::vector<std::string> open;
        std::vector<std::string> events;
        int scrolled = 0; // the first row shown moved up (-1) or down (1)
        bool operator==(const CState&) const = default;
    };
    // One input with the name shown when it fails. The action gets the tree as an argument, so the
    // same step can run on both controls.
    struct CStep {
        std::string what;
        std::function<void(wxTreeCtrlBase&)> act;
    };

    void SetUp() override
    {
        test::App();
        m_frame = new wxFrame(nullptr, wxID_ANY, "trees", wxPoint(20, 20), wxSize(640, 420));
        m_old = new wxTreeCtrl(m_frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, kStyle);
        m_new = new CItemTreeCtrl(m_frame, wxID_ANY, kStyle);
        // Only the new control needs this; the toolkit's tree stores its texts in its items.
        m_new->SetTextSource([this](DWORD handle) { return wxString::FromUTF8(m_names[handle]); });
        m_other = new wxTextCtrl(m_frame, wxID_ANY);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(m_old, 1, wxEXPAND);
        sizer->Add(m_new, 1, wxEXPAND);
        sizer->Add(m_other, 0);
        m_frame->SetSizer(sizer);
        // The casts give both pointers one type, which the braced list needs. Both trees get the
        // same nodes, handlers and first selection from Fill.
        for (wxTreeCtrlBase* tree : {static_cast<wxTreeCtrlBase*>(m_old), static_cast<wxTreeCtrlBase*>(m_new)})
            Fill(*tree);
        m_frame->Show();
        m_frame->Raise();
        test::Settle();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        test::Settle();
    }
    // Alpha (Apex (Arc), Axle), Bravo (its child Bolt comes as it opens),
    // charlie, Cobalt, Delta (D00..D39), echo.
    void Fill(wxTreeCtrlBase& tree)
    {
        // Hides how the two controls take a node: the toolkit's gets the text itself, ours a
        // handle whose name is put into m_names first.
        auto add = [&](const wxTreeItemId& parent, const std::string& text, bool button = false) {
            if (&tree == m_old) {
                const wxTreeItemId node = m_old->AppendItem(parent, wxString::FromUTF8(text));
                if (button) m_old->SetItemHasChildren(node);
                return node;
            }
            const DWORD handle = m_nextHandle++;
            m_names[handle] = text;
            CItemTreeCtrl::CNodeLook look;
            look.hasChildren = button;
            return m_new->AppendNode(parent, handle, look);
        };
        const wxTreeItemId root = tree.AddRoot("");
        const wxTreeItemId alpha = add(root, "Alpha");
        add(add(alpha, "Apex"), "Arc");
        add(alpha, "Axle");
        const wxTreeItemId bravo = add(root, "Bravo", true);
        add(root, "charlie");
        add(root, "Cobalt");
        const wxTreeItemId delta = add(root, "Delta");
        for (int i = 0; i < 40; ++i) add(delta, wxString::Format("D%02d", i).utf8_string());
        add(root, "echo");
        // The handler runs long after Fill has returned, so it keeps copies of bravo and add. The
        // child count lets Bolt be added once, however often Bravo opens.
        tree.Bind(wxEVT_TREE_ITEM_EXPANDING, [&tree, bravo, add](wxTreeEvent& event) {
            if (event.GetItem() == bravo && tree.GetChildrenCount(bravo, false) == 0) add(bravo, "Bolt");
        });
        tree.Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, [](wxTreeEvent& event) { event.Veto(); });
        // Both trees write to the same m_events. They can share it because Run works on one tree
        // at a time and clears the list first.
        tree.Bind(wxEVT_TREE_ITEM_MENU, [this, &tree](wxTreeEvent& event) {
            m_events.push_back("menu " + tree.GetItemText(event.GetItem()).utf8_string());
        });
        // Not taken: the control does what it does with an activation.
        tree.Bind(wxEVT_TREE_ITEM_ACTIVATED, [this, &tree](wxTreeEvent& event) {
            m_events.push_back("activated " + tree.GetItemText(event.GetItem()).utf8_string());
            event.Skip();
        });
        tree.SelectItem(alpha);
    }
    // Searches depth first, closed levels included, and returns the first match or an invalid id.
    // Bolt, for one, is found only after Bravo has been opened.
    static wxTreeItemId Find(wxTreeCtrlBase& tree, const wxTreeItemId& parent, const std::string& text)
    {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree.GetFirstChild(parent, cookie); child.IsOk();
             child = tree.GetNextChild(parent, cookie)) {
            if (tree.GetItemText(child).utf8_string() == text) return child;
            if (const wxTreeItemId found = Find(tree, child, text); found.IsOk()) return found;
        }
        return wxTreeItemId();
    }
    // Lists the open nodes from top to bottom. It also looks below closed nodes, so Apex left open
    // inside a closed Alpha is still listed and a difference there is noticed.
    static void Open(wxTreeCtrlBase& tree, const wxTreeItemId& parent, std::vector<std::string>& open)
    {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree.GetFirstChild(parent, cookie); child.IsOk();
             child = tree.GetNextChild(parent, cookie)) {
            if (tree.IsExpanded(child)) open.push_back(tree.GetItemText(child).utf8_string());
            Open(tree, child, open);
        }
    }
    // Unlike Open, this goes down only into open nodes, so a node's index in the list is its row
    // number.
    static void Rows(wxTreeCtrlBase& tree, const wxTreeItemId& parent, std::vector<wxTreeItemId>& rows)
    {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree.GetFirstChild(parent, cookie); child.IsOk();
             child = tree.GetNextChild(parent, cookie)) {
            rows.push_back(child);
            if (tree.IsExpanded(child)) Rows(tree, child, rows);
        }
    }
    // Takes the state after a step and prepares for the next one: it empties m_events and moves
    // m_top on. It must therefore run exactly once per step.
    CState State(wxTreeCtrlBase& tree)
    {
        CState state;
        const wxTreeItemId selected = tree.GetSelection();
        state.selected = selected.IsOk() ? tree.GetItemText(selected).utf8_string() : "";
        Open(tree, tree.GetRootItem(), state.open);
        state.events = std::exchange(m_events, {});
        // Where the first row shown stands among the rows.
        std::vector<wxTreeItemId> rows;
        Rows(tree, tree.GetRootItem(), rows);
        const int top = int(std::find(rows.begin(), rows.end(), tree.GetFirstVisibleItem()) - rows.begin());
        // Only the direction is kept. If the first row goes from 0 to 12 in one tree and to 14 in
        // the other, both give 1, so rows of different heights do not count as a difference.
        state.scrolled = top > m_top ? 1 : top < m_top ? -1 : 0;
        m_top = top;
        return state;
    }
    // Where on the screen a part of a node's row is.
    static wxPoint At(wxTreeCtrlBase& tree, const std::string& text, EPart part)
    {
        const wxTreeItemId node = Find(tree, tree.GetRootItem(), text);
        wxRect rect;
        EXPECT_TRUE(node.IsOk() && tree.GetBoundingRect(node, rect, true)) << text;
        wxPoint at(rect.x + rect.width / 2, rect.y + rect.height / 2);
        if (part == kRightOfLabel) at.x = rect.GetRight() + 24;
        // Four row heights below the named node. This is clear of the rows when the node is the
        // last one, as echo is.
        if (part == kBelowRows) at.y = rect.GetBottom() + 4 * rect.height;
        if (part == kButton)
            for (at.x = rect.x; at.x > 0; --at.x) {
                int flags = 0;
                if (tree.HitTest(at, flags) == node && (flags & wxTREE_HITTEST_ONITEMBUTTON)) break;
            }
        // The search for a button ends at 0 if it finds none, so this reports a button that is
        // missing.
        EXPECT_GT(at.x, 0) << text;
        // A point below the client area would miss the tree, so the rows above have to leave
        // enough room in the window.
        EXPECT_LT(at.y, tree.GetClientSize().y) << text;
        return tree.ClientToScreen(at);
    }
    // The tree argument is ignored, as a key goes to the focus that Run has set. Codes from 128
    // up, such as the arrow keys, are kept from std::isalnum, which takes character values only.
    // The pause is a wait on a condition that never holds, so it lasts the full 700 milliseconds
    // while events are still handled.
    static CStep Key(const std::string& what, int key, int modifiers = wxMOD_NONE)
    {
        return {what, [key, modifiers](wxTreeCtrlBase&) {
                    // A letter after a pause starts a new search.
                    if (key < 128 && std::isalnum(key))
                        test::PumpUntil([] { return false; }, std::chrono::milliseconds(700));
                    wxUIActionSimulator().Char(key, modifiers);
                    test::Settle();
                }};
    }
    // The arguments are copied, because the step runs after this returns. The point is worked out
    // when the step runs, so it follows the rows as earlier steps open, close and scroll them.
    static CStep Mouse(const std::string& what, const std::string& node, EPart part, int button = wxMOUSE_BTN_LEFT,
                       bool twice = false)
    {
        return {what, [=](wxTreeCtrlBase& tree) {
                    wxUIActionSimulator mouse;
                    mouse.MouseMove(At(tree, node, part));
                    test::Settle();
                    if (twice)
                        mouse.MouseDblClick(button);
                    else
                        mouse.MouseClick(button);
                    test::Settle();
                    // The next click is a click of its own.
                    test::PumpUntil([] { return false; }, std::chrono::milliseconds(600));
                }};
    }
    // Plays the steps on one tree and returns the state after each. The focus is set once at the
    // start; the event list and m_top are reset so that nothing is left over from the other tree's
    // run.
    std::vector<CState> Run(wxTreeCtrlBase& tree, const std::vector<CStep>& steps)
    {
        tree.SetFocus();
        EXPECT_TRUE(test::PumpUntil([&] { return tree.HasFocus(); }, std::chrono::seconds(5)));
        m_events.clear();
        m_top = 0;
        std::vector<CState> states;
        for (const CStep& step : steps) {
            step.act(tree);
            states.push_back(State(tree));
        }
        return states;
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    wxFrame* m_frame = nullptr;
    wxTreeCtrl* m_old = nullptr;
    CItemTreeCtrl* m_new = nullptr;
    wxTextCtrl* m_other = nullptr; // takes the focus from both
    std::map<DWORD, std::string> m_names;
    DWORD m_nextHandle = 100;
    std::vector<std::string> m_events;
    // The first row shown when State last ran; State compares against it to find the direction of
    // scrolling.
    int m_top = 0;
};

TEST_F(TreeControls, EveryKeyAndClickDoesWhatTheToolkitsTreeDoes)
{
    // The steps form one long session: each begins where the one before ended, so a step put in or
    // taken out changes the ones after it. No results are written down here, as the toolkit's tree
    // supplies them. After a failure look at the first step that differs, since later ones may
    // just follow from it.
    const std::vector<CStep> steps = {
        Key("Down", WXK_DOWN),
        Key("Up", WXK_UP),
        Key("Right opens", WXK_RIGHT),
        Key("Right again", WXK_RIGHT),
        Key("Right on Apex", WXK_RIGHT),
        Key("Left on Apex", WXK_LEFT),
        Key("Left again", WXK_LEFT),
        Key("Left on Alpha", WXK_LEFT),
        Key("keypad * opens all below", WXK_NUMPAD_MULTIPLY),
        Key("keypad * on an open node", WXK_NUMPAD_MULTIPLY),
        Key("keypad -", WXK_NUMPAD_SUBTRACT),
        Key("keypad +", WXK_NUMPAD_ADD),
        Key("-", '-'),
        Key("+", '+', wxMOD_SHIFT),
        Key("End", WXK_END),
        Key("Home", WXK_HOME),
        Key("c", 'c'),
        Key("c again", 'c'),
        Key("c wraps", 'c'),
        Key("d", 'd'),
        Key("x finds nothing", 'x'),
        Key("E", 'e', wxMOD_SHIFT),
        Key("a from the last", 'a'),
        Key("Enter", WXK_RETURN),
        Key("keypad Enter", WXK_NUMPAD_ENTER),
        Key("Space", ' '),
        Key("Menu key", WXK_MENU),
        Key("d to Delta", 'd'),
        Key("Right opens Delta", WXK_RIGHT),
        Key("Page Down", WXK_PAGEDOWN),
        Key("Page Down again", WXK_PAGEDOWN),
        Key("Page Up", WXK_PAGEUP),
        Key("Home again", WXK_HOME),
        Key("Page Down on the first", WXK_PAGEDOWN),
        Key("End again", WXK_END),
        Key("Page Up on the last", WXK_PAGEUP),
        Key("Left to Delta", WXK_LEFT),
        Key("Left closes Delta", WXK_LEFT),
        Key("Home once more", WXK_HOME),
        Mouse("click on Delta's button", "Delta", kButton),
        Mouse("click on Bravo's button", "Bravo", kButton),
        Mouse("click on Bolt's label", "Bolt", kLabel),
        Mouse("click right of charlie's label", "charlie", kRightOfLabel),
        Mouse("double click on Bravo's label", "Bravo", kLabel, wxMOUSE_BTN_LEFT, true),
        Mouse("double click on charlie's label", "charlie", kLabel, wxMOUSE_BTN_LEFT, true),
        Mouse("double click on Alpha's button", "Alpha", kButton, wxMOUSE_BTN_LEFT, true),
        Mouse("right click on Cobalt's label", "Cobalt", kLabel, wxMOUSE_BTN_RIGHT),
        Mouse("right click right of echo's label", "echo", kRightOfLabel, wxMOUSE_BTN_RIGHT),
        Mouse("click below the rows", "echo", kBelowRows),
        Mouse("right click below the rows", "echo", kBelowRows, wxMOUSE_BTN_RIGHT),
    };
    // Each tree plays the whole session by itself, because only one of them can have the focus.
    // The comparison waits until both are done.
    const std::vector<CState> old = Run(*m_old, steps);
    const std::vector<CState> ours = Run(*m_new, steps);
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("tree-controls.png")));

    // With the focus elsewhere both draw the selected text alike, in the
    // selection's text colour.
    m_other->SetFocus();
    ASSERT_TRUE(test::PumpUntil([&] { return m_other->HasFocus(); }, std::chrono::seconds(5)));
    const std::string path = ::test::TestArtifactPath("tree-controls-unfocused.png");
    ASSERT_TRUE(test::SaveScreenshot(*m_frame, path));
    const wxImage shot(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    // The rectangle is in the tree's own coordinates while the picture is of the frame, so it is
    // shifted by the distance between the two on the screen before the colour is read.
    auto selectedText = [&](wxTreeCtrlBase& tree) {
        wxRect rect;
        EXPECT_TRUE(tree.GetSelection().IsOk() && tree.GetBoundingRect(tree.GetSelection(), rect, true));
        rect.Offset(tree.GetScreenPosition() - m_frame->GetScreenPosition());
        return test::TextColourIn(shot, rect);
    };
    const wxColour oldText = selectedText(*m_old), newText = selectedText(*m_new);
    EXPECT_TRUE(test::IsNear(newText, oldText))
        << newText.GetAsString(wxC2S_HTML_SYNTAX) << " " << oldText.GetAsString(wxC2S_HTML_SYNTAX);
    // Agreeing with the other tree does not say which colour it is, so it is also compared with
    // the system's colour for selected text.
    EXPECT_TRUE(test::IsNear(newText, wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)));
    // Stops here if the lengths differ, as the loop uses one index for both lists.
    ASSERT_EQ(ours.size(), old.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].what);
        // Compared field by field, so that a failure names the step and the part of the state that
        // differs.
        EXPECT_EQ(ours[i].selected, old[i].selected);
        EXPECT_EQ(ours[i].open, old[i].open);
        EXPECT_EQ(ours[i].events, old[i].events);
        EXPECT_EQ(ours[i].scrolled, old[i].scrolled);
    }
}

} // namespace
} // namespace configapp
