// The item list in the main window on a fixture database: headers and
// sorting, batches, in-place renaming, the edit commands with their
// states and questions, the context menus, drops, the column widths and
// orders kept in the registry, pictures of the list, hover selection and
// the picture a drag shows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/views/dragdrop/CDropTarget.h"
#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/views/dragdrop/CDragImage.h"
#include "configurator/app/views/list/COPCListView.h"
#include "configurator/app/views/tree/COPCTreeView.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

using configdb::CTagItem;
using test::IsEnabled;
using test::RunCommand;

constexpr UINT kDevice = 201;
constexpr UINT kDataItem = 203;
constexpr UINT kFolder = 40502;
constexpr UINT kNameKey = 300;

// The list as the frame makes it, with its popups answered by the test.
class CAnsweringListView : public COPCListView {
public:
    using COPCListView::COPCListView;
    static inline UINT answer = 0;
    static inline std::vector<std::string> shown;
    // Stands in for the toolkit's drag loop; none: the toolkit's.
    static inline std::function<DWORD(IDataObject*, bool)> drag;

protected:
    DWORD RunDragLoop(IDataObject* data, bool rightButton) override
    {
        return drag ? drag(data, rightButton) : COPCListView::RunDragLoop(data, rightButton);
    }
    UINT TrackPopup(wxMenu& menu, const wxPoint&) override
    {
        shown.clear();
        for (const wxMenuItem* item : menu.GetMenuItems())
            if (!item->IsSeparator()) shown.push_back(item->GetItemLabel().utf8_string());
        return answer;
    }
};

// Counts the batches the views are told of.
class CHintCounter : public configdoc::IDocumentView {
public:
    explicit CHintCounter(configdoc::COPCDocument& document) : m_document(document) { document.AddView(this); }
    ~CHintCounter() override { m_document.RemoveView(this); }
    void OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, CTagItem*,
                  const configdoc::CDAColVisChanged*) override
    {
        if (hint == configdoc::EUpdateHint::BatchBegins) ++batches;
    }
    int batches = 0;

private:
    configdoc::COPCDocument& m_document;
};

class ItemList : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        test::App().GetViewClasses().Register(kListViewClass, [](wxWindow* parent, configdoc::COPCDocument& document) {
            return new CAnsweringListView(parent, document, kListViewClass);
        });
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetServerProfileName(configdb::kServerProfileName);
        m_path = m_dir.File("plant.mdb");
        configdbtest::WriteTemplate(m_path);
        Start();
    }
    void TearDown() override
    {
        Stop();
        RegisterViewClasses(test::App().GetViewClasses());
        CAnsweringListView::drag = nullptr;
    }
    void Start()
    {
        test::App().SetOemEdition(false);
        ASSERT_TRUE(test::App().InitInstance({m_path}));
        test::Settle();
        m_frame = test::App().GetMainFrame();
        m_frame->SetSize(40, 40, 900, 600);
    }
    void Stop()
    {
        if (CMainFrame* frame = test::App().GetMainFrame()) frame->Close();
        test::App().ShutDown();
        m_frame = nullptr;
    }
    configdoc::COPCDocument& Doc() { return *test::App().GetDocument(); }
    COPCListView& List()
    {
        auto* list = dynamic_cast<COPCListView*>(m_frame->GetListView());
        EXPECT_NE(list, nullptr);
        return *list;
    }
    wxListCtrl& Ctrl() { return List().GetList(); }
    CTagItem* Add(CTagItem* parent, UINT type, const char* name)
    {
        CTagItem* item = Doc().InsertItem(parent, type);
        if (item == nullptr) return nullptr;
        EXPECT_TRUE(Doc().SetItemName(item, name));
        EXPECT_TRUE(Doc().SaveItem(item));
        return item;
    }
    void Show(CTagItem* level)
    {
        ASSERT_NE(level, nullptr);
        ASSERT_TRUE(Doc().SetCurrentItem(level->GetHandle(), nullptr));
        test::Settle();
        ASSERT_EQ(List().GetShownLevel(), level);
        m_frame->SetActiveView(&List()); // as a click in it does
    }
    // The first column's texts, top to bottom.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (long row = 0; row < Ctrl().GetItemCount(); ++row) names.push_back(Ctrl().GetItemText(row).utf8_string());
        return names;
    }
    long Row(const char* name) { return Ctrl().FindItem(-1, wxString::FromUTF8(name)); }
    void Select(std::initializer_list<const char*> names)
    {
        for (long row = 0; row < Ctrl().GetItemCount(); ++row) Ctrl().SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (const char* name : names) {
            ASSERT_GE(Row(name), 0) << name;
            Ctrl().SetItemState(Row(name), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        }
    }
    void ClickHeader(int column)
    {
        wxListEvent click(wxEVT_LIST_COL_CLICK, Ctrl().GetId());
        click.SetEventObject(&Ctrl());
        click.m_col = column;
        Ctrl().GetEventHandler()->ProcessEvent(click);
    }
    // Renames through the command, typing the name and Enter.
    void Rename(const char* row, const char* name)
    {
        Select({row});
        RunCommand(*m_frame, COPCListView::ID_EDIT_RENAME);
        wxTextCtrl* edit = Ctrl().GetEditControl();
        ASSERT_NE(edit, nullptr);
        edit->SetValue(wxString::FromUTF8(name));
        Ctrl().EndEditLabel(false);
        test::Settle();
    }
    bool IsDimmed(const char* name)
    {
        const wxItemAttr* look = List().GetVirtualItemAttr(Row(name));
        return look && look->GetTextColour() == wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    }
    // Real clicks: on a row's name and on a header.
    void ClickRow(const char* name)
    {
        wxRect rect;
        ASSERT_TRUE(Ctrl().GetItemRect(Row(name), rect)) << name;
        wxUIActionSimulator input;
        input.MouseMove(Ctrl().ClientToScreen(rect.GetPosition() + wxPoint(12, rect.height / 2)));
        test::Settle();
        input.MouseClick();
        test::Settle();
    }
    void ClickHeaderOf(int column)
    {
        int x = 0;
        for (int before = 0; before < column; ++before) x += Ctrl().GetColumnWidth(before);
        // The header lies above the rows' window.
        const int rowsTop = Ctrl().ScreenToClient(Ctrl().GetTargetWindow()->GetScreenPosition()).y;
        wxUIActionSimulator input;
        input.MouseMove(Ctrl().ClientToScreen(wxPoint(x + 20, rowsTop / 2)));
        test::Settle();
        input.MouseClick();
        test::Settle();
    }
    std::vector<std::string> SelectedNames()
    {
        std::vector<std::string> names;
        for (long row = -1; (row = Ctrl().GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
            names.push_back(Ctrl().GetItemText(row).utf8_string());
        return names;
    }
    std::string FocusedName()
    {
        const long row = Ctrl().GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        return row < 0 ? std::string() : Ctrl().GetItemText(row).utf8_string();
    }
    // The status bar's count, once the idle handlers ran.
    std::string StatusCount()
    {
        test::Settle();
        return m_frame->GetStatusBar()->GetStatusText(1).utf8_string();
    }
    // A device with a folder and three data items, shown.
    CTagItem* ShowDevice()
    {
        CTagItem* device = Add(test::AddressSpace(Doc()), kDevice, "D1");
        EXPECT_NE(Add(device, kFolder, "F"), nullptr);
        for (const char* name : {"B", "C", "A"}) EXPECT_NE(Add(device, kDataItem, name), nullptr);
        Show(device);
        return device;
    }

    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    test::CDialogAnswers m_answers;
    std::string m_path;
    CMainFrame* m_frame = nullptr;
};

TEST_F(ItemList, AnEmptyLevelShowsItsHeadersAndTheSortIndicator)
{
    Show(Add(test::AddressSpace(Doc()), kDevice, "D1"));
    EXPECT_EQ(Ctrl().GetItemCount(), 0);
    ASSERT_GT(Ctrl().GetColumnCount(), 1);
    EXPECT_EQ(Ctrl().GetColumn(0, *std::make_unique<wxListItem>()) ? List().GetColumnKeys().front() : 0u, kNameKey);
    EXPECT_EQ(Ctrl().GetSortIndicator(), 0);
    EXPECT_TRUE(Ctrl().IsAscendingSortIndicator());
}

TEST_F(ItemList, HeaderClicksSortAndReverse)
{
    ShowDevice();
    // Levels and items by table, then by name.
    EXPECT_EQ(Names(), (std::vector<std::string>{"F", "A", "B", "C"}));
    ClickHeader(0); // the sorted column: now descending
    EXPECT_EQ(Names(), (std::vector<std::string>{"C", "B", "A", "F"}));
    EXPECT_FALSE(Ctrl().IsAscendingSortIndicator());
    ClickHeader(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"F", "A", "B", "C"}));
    ClickHeader(1); // another column sorts ascending
    EXPECT_EQ(Ctrl().GetSortIndicator(), 1);
    EXPECT_TRUE(Ctrl().IsAscendingSortIndicator());
    EXPECT_EQ(List().GetSortedColumnKey(), List().GetColumnKeys()[1]);
}

TEST_F(ItemList, HidingTheSortedColumnSortsByTheFirstAndStoresIt)
{
    ShowDevice();
    ClickHeader(1);
    const UINT hidden = List().GetColumnKeys()[1];
    Doc().OnDynaMenuCommand(configdoc::ID_DYNAMIC_SHOW_COLUMN, hidden, nullptr);
    test::Settle();
    EXPECT_EQ(List().GetColumnIndex(hidden), -1);
    EXPECT_EQ(List().GetSortedColumnKey(), kNameKey);
    EXPECT_EQ(Ctrl().GetSortIndicator(), 0);
    bool ascending = false;
    int key = 0;
    ASSERT_TRUE(Doc().GetColumnDefinitions().GetSort(List().GetViewName(), ascending, key));
    EXPECT_EQ(key, int(kNameKey));
    EXPECT_TRUE(ascending);
    // Shown again, it takes its place after the name and gets its texts.
    Doc().OnDynaMenuCommand(configdoc::ID_DYNAMIC_SHOW_COLUMN, hidden, nullptr);
    test::Settle();
    EXPECT_EQ(List().GetColumnIndex(hidden), 1);
}

TEST_F(ItemList, TenItemsStoredInABatchAreSortedOnceAtItsEnd)
{
    CTagItem* device = ShowDevice();
    {
        configdb::CTransactionOb batch(&Doc(), configdb::TRANSACTION_PASTE);
        for (int i = 9; i >= 0; --i) Add(device, kDataItem, ("N" + std::to_string(i)).c_str());
        // Not sorted yet: the rows stand in the order they came.
        EXPECT_EQ(Names().back(), "N0");
    }
    test::Settle();
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[4], "N0");
    EXPECT_EQ(names.back(), "N9");
}

TEST_F(ItemList, OnlyTheRenameCommandEditsInPlace)
{
    ShowDevice();
    Select({"B"});
    Ctrl().EditLabel(Row("B")); // what a click on a selected label does
    EXPECT_EQ(Ctrl().GetEditControl(), nullptr);
    Rename("B", "Z");
    EXPECT_EQ(Names(), (std::vector<std::string>{"F", "A", "C", "Z"}));
    EXPECT_TRUE(m_answers.messages.empty());
}

TEST_F(ItemList, ADuplicateNameShowsTheOldNameAfterTheMessage)
{
    ShowDevice();
    Rename("B", "A");
    EXPECT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"F", "A", "B", "C"}));
    // The rows and the accelerators are as before.
    EXPECT_TRUE(IsEnabled(*m_frame, COPCListView::ID_EDIT_RENAME));
}

TEST_F(ItemList, ACutRowStaysDimmedAfterARename)
{
    ShowDevice();
    Select({"B"});
    RunCommand(*m_frame, COPCListView::ID_EDIT_CUT);
    test::Settle();
    EXPECT_TRUE(IsDimmed("B"));
    Rename("B", "Y");
    EXPECT_TRUE(IsDimmed("Y"));
    EXPECT_FALSE(IsDimmed("A"));
    // Each row shows its item's picture, the cut one dimmed.
    for (const char* name : {"A", "Y"}) {
        configdb::CTagItem* item = Doc().GetDatabase().FindItem(DWORD(List().GetRowHandle(Row(name))));
        EXPECT_GE(List().GetVirtualItemImage(Row(name)), 0) << name;
        EXPECT_EQ(List().GetVirtualItemImage(Row(name)), configapp::ItemImageIndex(Doc(), item)) << name;
    }
    int picture = -1, selected = -1;
    Doc().GetItemImageIndexes(Doc().GetDatabase().FindItem(DWORD(List().GetRowHandle(Row("Y")))), picture, selected);
    EXPECT_EQ(List().GetVirtualItemImage(Row("Y")), configapp::GhostedImage(picture));
}

TEST_F(ItemList, DeletingSeveralRowsAsksOnceAndDeletesInOneBatch)
{
    ShowDevice();
    Select({"A", "B", "C"});
    m_answers.messageAnswers = {wxID_NO};
    RunCommand(*m_frame, COPCListView::ID_EDIT_DELETE);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0], "Are you sure you want to delete these 3 items ?");
    EXPECT_EQ(Ctrl().GetItemCount(), 4);

    CHintCounter batches(Doc());
    m_answers.messageAnswers = {wxID_YES};
    RunCommand(*m_frame, COPCListView::ID_EDIT_DELETE);
    test::Settle();
    EXPECT_EQ(m_answers.messages.size(), 2u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"F"}));
    EXPECT_EQ(batches.batches, 1);
}

TEST_F(ItemList, DeletingOneRowAsksTheDocumentsQuestion)
{
    ShowDevice();
    Select({"A"});
    m_answers.messageAnswers = {wxID_YES};
    RunCommand(*m_frame, COPCListView::ID_EDIT_DELETE);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_NE(m_answers.messages[0].find("\\D1\\A' ?"), std::string::npos) << m_answers.messages[0];
    EXPECT_EQ(Names(), (std::vector<std::string>{"F", "B", "C"}));
}

TEST_F(ItemList, CommandStatesFollowTheSelection)
{
    ShowDevice();
    EXPECT_FALSE(IsEnabled(*m_frame, COPCListView::ID_EDIT_COPY));
    EXPECT_FALSE(IsEnabled(*m_frame, COPCListView::ID_EDIT_DELETE));
    Select({"A", "F"});
    EXPECT_TRUE(IsEnabled(*m_frame, COPCListView::ID_EDIT_COPY));
    EXPECT_TRUE(IsEnabled(*m_frame, COPCListView::ID_EDIT_DELETE));
    // The root tables are read-only.
    Show(Doc().GetRootLevel());
    ASSERT_GT(Ctrl().GetItemCount(), 0);
    Select({Ctrl().GetItemText(0).utf8_string().c_str()});
    EXPECT_FALSE(IsEnabled(*m_frame, COPCListView::ID_EDIT_COPY));
    EXPECT_FALSE(IsEnabled(*m_frame, COPCListView::ID_EDIT_CUT));
    EXPECT_FALSE(IsEnabled(*m_frame, COPCListView::ID_EDIT_DELETE));
}

// The command states and the status bar's count are kept between changes
// of the selection: ranges that the list selects without telling of each
// row (Shift+End, Ctrl+A, a click after them) and an edit begun on a
// selected item must show at once.
TEST_F(ItemList, CommandStatesAndCountFollowRangesSelectedByKeys)
{
    ShowDevice();
    m_frame->Raise();
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 4u);
    ClickRow(names[1].c_str());
    EXPECT_EQ(StatusCount(), "1 Object(s) selected");
    EXPECT_TRUE(IsEnabled(*m_frame, COPCListView::ID_EDIT_COPY));
    wxUIActionSimulator keys;
    keys.Char(WXK_END, wxMOD_SHIFT);
    EXPECT_EQ(StatusCount(), "3 Object(s) selected");
    EXPECT_EQ(SelectedNames(), std::vector<std::string>(names.begin() + 1, names.end()));
    EXPECT_TRUE(IsEnabled(*m_frame, COPCListView::ID_EDIT_DELETE));
    // An item being edited cannot be copied.
    CTagItem* last = Doc().GetDatabase().FindItem(List().GetRowHandle(3));
    ASSERT_TRUE(Doc().BeginEditItem(last));
    test::Settle();
    EXPECT_FALSE(IsEnabled(*m_frame, COPCListView::ID_EDIT_COPY));
    EXPECT_FALSE(IsEnabled(*m_frame, COPCListView::ID_EDIT_CUT));
    EXPECT_TRUE(IsEnabled(*m_frame, COPCListView::ID_EDIT_DELETE));
    Doc().CancelItemEdit(last);
    test::Settle();
    EXPECT_TRUE(IsEnabled(*m_frame, COPCListView::ID_EDIT_COPY));
    keys.Char('A', wxMOD_CONTROL);
    EXPECT_EQ(StatusCount(), "4 Object(s) selected");
    ClickRow(names[2].c_str());
    EXPECT_EQ(StatusCount(), "1 Object(s) selected");
    EXPECT_EQ(SelectedNames(), std::vector<std::string>{names[2]});
    EXPECT_EQ(List().GetSelectedItem(), Doc().GetDatabase().FindItem(List().GetRowHandle(2)));
}

TEST_F(ItemList, PasteGoesIntoTheRowOfTheMenuOrIntoTheLevelShown)
{
    CTagItem* device = ShowDevice();
    Select({"A"});
    RunCommand(*m_frame, COPCListView::ID_EDIT_COPY);
    test::Settle();
    // The row menu over the folder.
    wxRect rect;
    ASSERT_TRUE(Ctrl().GetItemRect(Row("F"), rect));
    Select({"F"});
    CAnsweringListView::answer = COPCListView::ID_EDIT_PASTE_INTO;
    EXPECT_EQ(List().ShowContextMenu(Ctrl().ClientToScreen(rect.GetPosition() + wxPoint(5, 5)), false),
              COPCListView::ID_EDIT_PASTE_INTO);
    EXPECT_EQ(CAnsweringListView::shown, (std::vector<std::string>{"&Rename", "&Multiply...", "&Delete",
                                                                   "&Invert Selection", "Cu&t", "&Copy", "&Paste"}));
    EXPECT_EQ(Doc().GetContextItem(), DWORD(List().GetRowHandle(Row("F"))));
    test::Settle();
    configdb::CTagLevel* folder = Doc().GetDatabase().FindLevel(DWORD(List().GetRowHandle(Row("F"))));
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(Doc().LoadLevelChildren(folder));
    EXPECT_EQ(folder->GetItems().size(), 1u);
    // The empty-space menu: into the device.
    CAnsweringListView::answer = COPCListView::ID_EDIT_PASTE;
    EXPECT_EQ(List().ShowContextMenu(Ctrl().ClientToScreen(wxPoint(300, 400)), false), COPCListView::ID_EDIT_PASTE);
    ASSERT_GE(CAnsweringListView::shown.size(), 3u);
    EXPECT_EQ(CAnsweringListView::shown[0], "New");
    test::Settle();
    EXPECT_EQ(Ctrl().GetItemCount(), 5);
    EXPECT_EQ(device->AsLevel()->GetItems().size(), 4u);
}

TEST_F(ItemList, TheHeaderMenuShowsAndHidesColumns)
{
    ShowDevice();
    const size_t columns = List().GetColumnKeys().size();
    CAnsweringListView::answer = 0;
    List().ShowContextMenu(wxGetMousePosition(), true);
    ASSERT_GT(CAnsweringListView::shown.size(), 1u);
    EXPECT_EQ(List().GetColumnKeys().size(), columns);
}

// Drags of the selection onto the list's own drop target: at a point,
// with Ctrl or not, the right-drop menu answered with a command.
class ItemListDrags : public ItemList {
protected:
    void DragTo(const wxPoint& point, bool ctrl, bool right = false, UINT menuAnswer = 0)
    {
        DragOnto(dynamic_cast<CDropTarget*>(Ctrl().GetDropTarget()), point, ctrl, right, menuAnswer);
    }
    // The same onto another window's drop target.
    void DragOnto(CDropTarget* target, const wxPoint& point, bool ctrl, bool right = false, UINT menuAnswer = 0)
    {
        ASSERT_NE(target, nullptr);
        target->SetMenuRunner([menuAnswer](wxWindow&, const auto&, const wxPoint&) { return menuAnswer; });
        CAnsweringListView::drag = [=](IDataObject* data, bool rightButton) {
            EXPECT_EQ(rightButton, right);
            target->DragEnter(data, true, rightButton, point, ctrl);
            const DWORD effect = target->ChooseDropEffect(point);
            return effect ? target->PerformDrop(data, point, effect) : effect;
        };
        List().OnBeginDrag(right);
        test::Settle();
    }
    // A point of the row in the rows' window, where drops arrive.
    wxPoint OnRow(const char* name)
    {
        wxRect rect;
        EXPECT_TRUE(Ctrl().GetItemRect(Row(name), rect));
        return Rows().ScreenToClient(Ctrl().ClientToScreen(rect.GetPosition() + wxPoint(5, 5)));
    }
    wxWindow& Rows() { return *Ctrl().GetTargetWindow(); }
    size_t FolderItems()
    {
        configdb::CTagLevel* folder = Doc().GetDatabase().FindLevel(DWORD(List().GetRowHandle(Row("F"))));
        EXPECT_TRUE(folder && Doc().LoadLevelChildren(folder));
        return folder ? folder->GetItems().size() : 0;
    }
    const wxPoint m_space{300, 400};
};

TEST_F(ItemListDrags, ARowDropsIntoALevelRowOrTheLevelShownAndCtrlCopies)
{
    ShowDevice();
    Select({"A"});
    DragTo(OnRow("F"), false); // moves into the folder
    EXPECT_EQ(FolderItems(), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"F", "B", "C"}));
    Select({"B"});
    DragTo(m_space, true); // Ctrl: a copy in the level shown
    EXPECT_EQ(Ctrl().GetItemCount(), 4);
    EXPECT_GE(Row("B"), 0);
    // The highlight went with the drag.
    EXPECT_EQ(List().GetDropHighlight(), -1);
}

TEST_F(ItemListDrags, ARightButtonDragAsksToCopyOrMove)
{
    ShowDevice();
    Select({"B"});
    DragTo(OnRow("F"), false, true, configdoc::CDragDropScrollSupport::ID_DROP_COPY);
    EXPECT_EQ(FolderItems(), 1u);
    EXPECT_GE(Row("B"), 0);
    Select({"C"});
    DragTo(OnRow("F"), false, true, configdoc::CDragDropScrollSupport::ID_DROP_MOVE);
    EXPECT_EQ(FolderItems(), 2u);
    EXPECT_EQ(Row("C"), -1);
    Select({"A"});
    DragTo(OnRow("F"), false, true, configdoc::CDragDropScrollSupport::ID_DROP_CANCEL);
    EXPECT_EQ(FolderItems(), 2u);
    EXPECT_GE(Row("A"), 0);
}

TEST_F(ItemListDrags, ARowDraggedOntoTheTreeGoesIntoThatNode)
{
    CTagItem* other = Add(test::AddressSpace(Doc()), kDevice, "D2");
    ASSERT_NE(other, nullptr);
    ShowDevice();
    auto* tree = dynamic_cast<COPCTreeView*>(m_frame->GetTreeView());
    ASSERT_NE(tree, nullptr);
    tree->SelectItemByHandle(other->GetHandle()); // shown, without making it current
    test::Settle();
    wxRect rect;
    ASSERT_TRUE(tree->GetTree().GetBoundingRect(tree->FindNode(other->GetHandle()), rect, true));
    const wxPoint onOther = rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2);
    auto childNames = [&] {
        configdb::CTagLevel* level = Doc().GetDatabase().FindLevel(other->GetHandle());
        std::vector<std::string> names;
        if (level && Doc().LoadLevelChildren(level))
            for (const auto& child : level->GetItems()) names.push_back(child->GetName());
        return names;
    };

    Select({"A"});
    DragOnto(&tree->GetTreeDropTarget(), onOther, false); // a move: the row leaves the list
    EXPECT_EQ(childNames(), std::vector<std::string>{"A"});
    EXPECT_EQ(Row("A"), -1);
    Select({"B"});
    DragOnto(&tree->GetTreeDropTarget(), onOther, true); // Ctrl: a copy
    EXPECT_EQ(childNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_GE(Row("B"), 0);
    EXPECT_TRUE(m_answers.messages.empty());
}

// Drags by the pointer (xdotool, a separate process, while this process
// runs its event loop): the picture travels at the pointer with the name
// of one item or the number of several, and is gone before a right drag's
// menu shows.
TEST_F(ItemListDrags, ADragByThePointerShowsThePictureUntilTheDrop)
{
    ShowDevice();
    const struct {
        std::vector<const char*> selected;
        const char* pressed;
        const char* text;
        int button;
        size_t inFolder;
        const char* shot;
    } cases[] = {
        {{"B"}, "B", "B", 3, 1, "item-list-drag.png"},              // the menu's Copy
        {{"A", "C"}, "A", "2", 1, 3, "item-list-drag-several.png"}, // a move of both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (long row = 0; row < Ctrl().GetItemCount(); ++row) Ctrl().SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (const char* name : c.selected)
            Ctrl().SetItemState(Row(name), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        CTagItem* pressed = Doc().GetDatabase().FindItem(List().GetRowHandle(Row(c.pressed)));
        ASSERT_NE(pressed, nullptr);
        const wxImage image =
            MakeDragImage(Ctrl(), Ctrl().GetImageList(wxIMAGE_LIST_SMALL), ItemImageIndex(Doc(), pressed), c.text)
                .ConvertToImage();
        ASSERT_TRUE(image.IsOk());
        const std::string path = ::test::TestArtifactPath(c.shot);
        const std::string menuPath = ::test::TestArtifactPath("item-list-drop-menu.png");
        bool shown = false;
        bool shownWithMenu = false;
        bool menuShown = false;
        std::unique_ptr<test::CPressInTheMenu> copy;
        if (c.button == 3)
            copy = std::make_unique<test::CPressInTheMenu>('c', [&] {
                menuShown = true;
                if (test::SaveScreenshot(*m_frame, menuPath, false))
                    shownWithMenu =
                        test::ContainsPicture(wxImage(wxString::FromUTF8(menuPath), wxBITMAP_TYPE_PNG), image);
            });
        const wxPoint from = Rows().ClientToScreen(OnRow(c.pressed) + wxPoint(20, 3));
        const wxPoint to = Rows().ClientToScreen(OnRow("F") + wxPoint(20, 3));
        EXPECT_EQ(test::DragByPointer(XDOTOOL, from, to, false, c.button,
                                      [&] {
                                          EXPECT_EQ(List().GetDropHighlight(), Row("F"));
                                          if (test::SaveScreenshot(*m_frame, path, false))
                                              shown = test::ContainsPicture(
                                                  wxImage(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG), image);
                                      }),
                  0);
        EXPECT_TRUE(test::PumpUntil([&] { return FolderItems() == c.inFolder; }, std::chrono::seconds(10)));
        EXPECT_TRUE(shown);
        EXPECT_EQ(menuShown, c.button == 3);
        EXPECT_FALSE(shownWithMenu);
    }
    // Copied and moved: B stays, A and C went into the folder.
    EXPECT_EQ(Names(), (std::vector<std::string>{"F", "B"}));
}

// ---- Hover selection, by the pointer as the X server moves it ----

class ItemListHover : public ItemList {
protected:
    void TearDown() override
    {
        SetHover(true, 500);
        ItemList::TearDown();
    }
    void SetHover(bool enabled, DWORD timeMs)
    {
        configdb::CSettingsOpt& settings = configdb::GetSettingsOptions();
        settings.m_EnableHoverSelection = enabled;
        settings.m_HoverTime = timeMs;
        Doc().UpdateAllViews(nullptr, configdoc::EUpdateHint::Options);
    }
    void MoveOnto(const char* name)
    {
        wxRect rect;
        ASSERT_TRUE(Ctrl().GetItemRect(Row(name), rect)) << name;
        // Near its left end: a row of the details is as wide as its columns.
        const wxPoint at = rect.GetPosition() + wxPoint(std::min(rect.width / 2, 40), rect.height / 2);
        wxUIActionSimulator().MouseMove(Ctrl().ClientToScreen(at));
    }
};

// In the details (a virtual list) and as large icons (a list that keeps
// its items): hot at once, selected once the pointer rested the hover time.
TEST_F(ItemListHover, TheRowUnderThePointerIsSelectedOnceItRestedTheHoverTime)
{
    constexpr DWORD kHoverMs = 1500;
    SetHover(true, kHoverMs);
    ShowDevice();
    const struct {
        UINT mode;
        const char* hovered;
        const char* shot;
    } cases[] = {{ID_VIEW_DETAILS, "B", "item-list-hover.png"}, {ID_VIEW_LARGEICON, "C", "item-list-hover-icons.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        if (c.mode != ID_VIEW_DETAILS) { // the details show first; chosen again they would go
            RunCommand(*m_frame, c.mode);
            test::Settle();
        }
        Select({"A"});
        // Away first, so that the row is entered afresh.
        wxUIActionSimulator().MouseMove(m_frame->GetScreenRect().GetBottomRight() + wxPoint(20, 20));
        ASSERT_TRUE(test::PumpUntil([&] { return List().GetHotRow() == -1; }, std::chrono::seconds(10)));

        const auto start = std::chrono::steady_clock::now();
        MoveOnto(c.hovered);
        ASSERT_TRUE(test::PumpUntil([&] { return List().GetHotRow() == Row(c.hovered); }, std::chrono::seconds(10)));
        EXPECT_EQ(SelectedNames(), std::vector<std::string>{"A"});
        if (!Ctrl().IsVirtual()) { EXPECT_TRUE(Ctrl().GetItemFont(Row(c.hovered)).GetUnderlined()); }
        EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath(c.shot)));
        ASSERT_TRUE(test::PumpUntil([&] { return SelectedNames() == std::vector<std::string>{c.hovered}; },
                                    std::chrono::seconds(20)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHoverMs));
        EXPECT_EQ(FocusedName(), c.hovered);

        // Off the list the row is cold again, its own look back.
        wxUIActionSimulator().MouseMove(m_frame->GetScreenRect().GetBottomRight() + wxPoint(20, 20));
        EXPECT_TRUE(test::PumpUntil([&] { return List().GetHotRow() == -1; }, std::chrono::seconds(10)));
        if (!Ctrl().IsVirtual()) { EXPECT_FALSE(Ctrl().GetItemFont(Row(c.hovered)).GetUnderlined()); }
    }
    RunCommand(*m_frame, ID_VIEW_DETAILS);
    test::Settle();
}

TEST_F(ItemList, ColumnWidthsSurviveARestart)
{
    ShowDevice();
    const std::string set = List().GetViewName();
    EXPECT_EQ(set, "Devices");
    Ctrl().SetColumnWidth(0, 177);
    Stop();
    EXPECT_EQ(configdb::GetProfileInt(configdoc::kListViewColumnsSection, "Devices.00300.Width", 0), 177);
    Start();
    Show(test::AddressSpace(Doc())->GetLevels().front().get());
    EXPECT_EQ(Ctrl().GetColumnWidth(0), 177);
}

// An order beyond the set (from an edited registry) gives the set its
// default order.
TEST_F(ItemList, AStoredOrderOutsideTheSetGivesTheDefaultOrder)
{
    ShowDevice();
    const std::vector<UINT> defaults = List().GetColumnKeys();
    ASSERT_GT(defaults.size(), 1u);
    Stop();
    const std::string command =
        std::string(REG_TOOL) +
        " add \"HKCU\\Software\\Veltrix\\Velmora Configurator\\ListView_Columns\" /v Devices.00300.Order"
        " /t REG_DWORD /d 99 /f >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Start();
    Show(test::AddressSpace(Doc())->GetLevels().front().get());
    EXPECT_EQ(List().GetColumnKeys(), defaults);
}

// Ctrl+C and Ctrl+V on a clicked row: the pasted row is stored, so it
// looks like the others, not like a new or cut one.
TEST_F(ItemList, ARowPastedByKeysLooksStored)
{
    ShowDevice();
    m_frame->Raise();
    ClickRow("A");
    ASSERT_EQ(SelectedNames(), std::vector<std::string>{"A"});
    wxUIActionSimulator keys;
    keys.Char('C', wxMOD_CONTROL);
    test::Settle();
    keys.Char('V', wxMOD_CONTROL);
    ASSERT_TRUE(test::PumpUntil([&] { return Ctrl().GetItemCount() == 5; }));
    test::Settle();
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names, (std::vector<std::string>{"F", "A", "B", "C", "Copy_of_A"}));
    Ctrl().EnsureVisible(Row("Copy_of_A"));
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("item-list-after-paste.png")));
    for (const std::string& name : names) {
        EXPECT_FALSE(IsDimmed(name.c_str())) << name;
        EXPECT_EQ(Doc().GetDatabase().FindItem(List().GetRowHandle(Row(name.c_str())))->GetEditState(),
                  configdb::EDIT_NONE)
            << name;
    }
    EXPECT_TRUE(m_answers.messages.empty());
}

// A click and Shift+Down select two rows; a header click re-sorts and Ctrl+F5 reads the
// level again: the same rows stay selected and focused.
TEST_F(ItemList, TheSelectionAndFocusFollowTheirRowsThroughASortAndARefresh)
{
    ShowDevice();
    m_frame->Raise();
    ClickRow("B");
    wxUIActionSimulator keys;
    keys.Char(WXK_DOWN, wxMOD_SHIFT);
    test::Settle();
    ASSERT_EQ(SelectedNames(), (std::vector<std::string>{"B", "C"}));
    ASSERT_EQ(FocusedName(), "C");
    EXPECT_EQ(StatusCount(), "2 Object(s) selected");
    ClickHeaderOf(0); // the sorted column: now descending
    EXPECT_EQ(Names(), (std::vector<std::string>{"C", "B", "A", "F"}));
    EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(FocusedName(), "C");
    keys.Char(WXK_F5, wxMOD_CONTROL);
    test::Settle();
    EXPECT_EQ(Names(), (std::vector<std::string>{"C", "B", "A", "F"}));
    EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(FocusedName(), "C");
    EXPECT_EQ(StatusCount(), "2 Object(s) selected");
}

// Global Refresh (F5) makes the whole tree anew and shows the first level
// of the tree: the rows selected and focused there before are again.
TEST_F(ItemList, TheSelectionAndFocusSurviveAGlobalRefresh)
{
    CTagItem* space = test::AddressSpace(Doc());
    for (const char* name : {"D1", "D2", "D3"}) ASSERT_NE(Add(space, kDevice, name), nullptr);
    Show(space);
    m_frame->Raise();
    ClickRow("D2");
    wxUIActionSimulator keys;
    keys.Char(WXK_DOWN, wxMOD_SHIFT);
    test::Settle();
    ASSERT_EQ(SelectedNames(), (std::vector<std::string>{"D2", "D3"}));
    keys.Char(WXK_F5);
    test::Settle();
    ASSERT_EQ(List().GetShownLevel(), test::AddressSpace(Doc()));
    EXPECT_EQ(Names(), (std::vector<std::string>{"D1", "D2", "D3"}));
    EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"D2", "D3"}));
    EXPECT_EQ(FocusedName(), "D3");
    EXPECT_EQ(StatusCount(), "2 Object(s) selected");
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("item-list-after-global-refresh.png")));
}

// A long level read from the file: sorted by name, counted in the status
// bar, and its rows still kept compactly after they were shown, sorted and
// selected.
TEST_F(ItemList, ALongLevelShowsSortedCountedAndCompact)
{
    constexpr int kItems = 2000;
    {
        CTagItem* device = Add(test::AddressSpace(Doc()), kDevice, "Big");
        configdb::CTransactionOb batch(&Doc(), configdb::TRANSACTION_PASTE);
        batch.ReserveIDs(device, kDataItem, kItems);
        for (int i = 0; i < kItems; ++i)
            ASSERT_NE(Add(device, kDataItem, ("N" + std::to_string((i * 7919) % kItems)).c_str()), nullptr);
    }
    Stop();
    Start();
    configdb::CTagLevel* space = test::AddressSpace(Doc());
    ASSERT_NE(space, nullptr);
    CTagItem* device = space->GetLevels().front().get();
    ASSERT_EQ(device->GetName(), "Big");
    Show(device);
    ASSERT_EQ(Ctrl().GetItemCount(), kItems);
    const std::vector<std::string> names = Names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::strcoll(a.c_str(), b.c_str()) < 0;
    }));
    EXPECT_EQ(StatusCount(), "2000 Object(s)");
    m_frame->Raise();
    ClickRow(names[3].c_str());
    wxUIActionSimulator keys;
    keys.Char('A', wxMOD_CONTROL);
    EXPECT_EQ(StatusCount(), "2000 Object(s) selected");
    const auto& items = device->AsLevel()->GetItems();
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& item) { return item->IsStoredCompactly(); }),
              kItems);
}

// Columns nobody resized are as wide as their captions and the longest
// text of the rows sampled; that width is not kept as the user's.
TEST_F(ItemList, UnresizedColumnsShowTheirCaptionsAndTexts)
{
    const std::string longName(24, 'W');
    CTagItem* device = Add(test::AddressSpace(Doc()), kDevice, "D1");
    ASSERT_NE(Add(device, kDataItem, longName.c_str()), nullptr);
    for (CTagItem* level : {static_cast<CTagItem*>(test::AddressSpace(Doc())), device}) {
        Show(level);
        SCOPED_TRACE(List().GetViewName());
        ASSERT_GT(Ctrl().GetColumnCount(), 1);
        for (int column = 0; column < Ctrl().GetColumnCount(); ++column) {
            wxListItem header;
            header.SetMask(wxLIST_MASK_TEXT);
            ASSERT_TRUE(Ctrl().GetColumn(column, header));
            EXPECT_GT(Ctrl().GetColumnWidth(column), Ctrl().GetTextExtent(header.GetText()).x + 20) << header.GetText();
        }
    }
    EXPECT_GT(Ctrl().GetColumnWidth(0), Ctrl().GetTextExtent(longName).x + 16);
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("item-list-fitted-columns.png")));
    Stop();
    EXPECT_EQ(configdb::GetProfileInt(configdoc::kListViewColumnsSection, "Devices.00300.Width", -7), UINT(-7));
}

// The pictures of the list in report and icon mode.
TEST_F(ItemList, ThePicturesOfTheList)
{
    ShowDevice();
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("item-list-report.png")));
    RunCommand(*m_frame, ID_VIEW_LARGEICON);
    test::Settle();
    EXPECT_EQ(List().GetListMode(), 0);
    EXPECT_TRUE(Ctrl().HasFlag(wxLC_ICON));
    EXPECT_EQ(Ctrl().GetColumnCount(), 0);
    EXPECT_EQ(Ctrl().GetItemCount(), 4);
    EXPECT_TRUE(test::SaveScreenshot(*m_frame, ::test::TestArtifactPath("item-list-icons.png")));
    RunCommand(*m_frame, ID_VIEW_DETAILS);
    test::Settle();
    EXPECT_EQ(List().GetListMode(), 1);
}

} // namespace
} // namespace configapp
