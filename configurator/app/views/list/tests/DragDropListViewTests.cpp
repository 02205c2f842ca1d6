// The list base under the test's display: rows found by their data, the
// focused selection, the selection commands, the drop highlight, scrolling
// while a drag rests near an edge, and a virtual list's cells.
#include <memory>

#include <wx/frame.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/app/views/list/CDragDropListView.h"

namespace configapp {
namespace {

class DragDropListView : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::App(); }
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "list", wxPoint(20, 20), wxSize(400, 300));
        m_view = new CDragDropListView(m_frame, m_document, "List", wxLC_REPORT);
        m_view->GetList().AppendColumn("Name");
        m_frame->Show();
        test::Settle();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        test::Settle();
    }
    void AddRows(int count)
    {
        for (int row = 0; row < count; ++row) {
            const long index = m_view->GetList().InsertItem(row, wxString::Format("Row %d", row));
            m_view->GetList().SetItemPtrData(index, wxUIntPtr(100 + row));
        }
    }
    void Select(std::initializer_list<long> rows)
    {
        for (long row : rows) m_view->GetList().SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    std::vector<long> Selected() const
    {
        std::vector<long> rows;
        for (long row = -1; (row = m_view->GetList().GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
            rows.push_back(row);
        return rows;
    }
    bool Enabled(UINT id)
    {
        wxUpdateUIEvent update(WxId(id));
        m_view->ProcessWindowEvent(update);
        return !update.GetSetEnabled() || update.GetEnabled();
    }
    void Command(UINT id)
    {
        wxCommandEvent command(wxEVT_MENU, WxId(id));
        m_view->ProcessWindowEvent(command);
    }

    configdoc::CVelmoraConfiguratorDoc m_document;
    wxFrame* m_frame = nullptr;
    CDragDropListView* m_view = nullptr;
};

TEST_F(DragDropListView, RowsAreFoundByTheirData)
{
    AddRows(5);
    EXPECT_EQ(m_view->FindItemByData(103), 3);
    EXPECT_EQ(m_view->FindItemByData(100), 0);
    EXPECT_EQ(m_view->FindItemByData(7), -1);
}

TEST_F(DragDropListView, TheFocusedSelectionWinsOverTheFirstSelectedRow)
{
    AddRows(5);
    EXPECT_EQ(m_view->GetFocusedSelection(), -1);
    Select({1, 3});
    m_view->GetList().SetItemState(1, 0, wxLIST_STATE_FOCUSED);
    m_view->GetList().SetItemState(3, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    EXPECT_EQ(m_view->GetFocusedSelection(), 3);
    // A focused row that is not selected does not count.
    m_view->GetList().SetItemState(4, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    EXPECT_EQ(m_view->GetFocusedSelection(), 1);
}

TEST_F(DragDropListView, SelectAllAndInvertSelectionWithTheirStates)
{
    EXPECT_FALSE(Enabled(40105));
    EXPECT_FALSE(Enabled(40106));
    AddRows(5);
    EXPECT_TRUE(Enabled(40105));
    EXPECT_FALSE(Enabled(40106));
    Select({1, 3});
    EXPECT_TRUE(Enabled(40106));
    Command(40106);
    EXPECT_EQ(Selected(), (std::vector<long>{0, 2, 4}));
    Command(40105);
    EXPECT_EQ(Selected(), (std::vector<long>{0, 1, 2, 3, 4}));
    // The drop menu's commands are always enabled.
    EXPECT_TRUE(Enabled(40025));
    EXPECT_TRUE(Enabled(40026));
    EXPECT_TRUE(Enabled(40027));
}

TEST_F(DragDropListView, TheDropHighlightFollowsThePointerAndAcceptsNothing)
{
    AddRows(5);
    wxRect rect;
    ASSERT_TRUE(m_view->GetList().GetItemRect(2, rect));
    EXPECT_EQ(m_view->OnDragEnter(nullptr, 0, rect.GetPosition()), 0u);
    EXPECT_EQ(m_view->OnDragOver(nullptr, 0, wxPoint(rect.x + 5, rect.y + rect.height / 2)), 0u);
    EXPECT_EQ(m_view->GetDropHighlight(), 2);
    const wxColour highlight = m_view->GetList().GetItemBackgroundColour(2);
    EXPECT_NE(highlight, m_view->GetList().GetItemBackgroundColour(1));
    // Below the rows: no row is highlighted.
    m_view->OnDragOver(nullptr, 0, wxPoint(rect.x + 5, 250));
    EXPECT_EQ(m_view->GetDropHighlight(), -1);
    EXPECT_NE(m_view->GetList().GetItemBackgroundColour(2), highlight);
    m_view->OnDragOver(nullptr, 0, wxPoint(rect.x + 5, rect.y + rect.height / 2));
    m_view->OnDragLeave();
    EXPECT_EQ(m_view->GetDropHighlight(), -1);
    EXPECT_FALSE(m_view->OnDrop(nullptr, 1, rect.GetPosition()));
}

// The bottom band scrolls only a list longer than its page, after the
// first delay, then at the repeat interval.
TEST_F(DragDropListView, ADragRestingInTheBottomBandScrollsALongList)
{
    DWORD now = 1000;
    configdoc::CDragDropScrollSupport timer([&now] { return now; });
    timer.SetScrollTimes(100, 50);
    const UINT down = configdoc::CDragDropScrollSupport::GetScrollCode(50, 195, 200, 200);
    AddRows(3);
    test::Settle();
    int minimum = 0, maximum = 0, limit = 0, position = 0;
    timer.DoDragScroll(*m_view, down);
    now += 200;
    timer.DoDragScroll(*m_view, down);
    EXPECT_TRUE(!m_view->GetScrollInfo(1, minimum, maximum, limit, position) || position == 0);

    AddRows(200);
    test::Settle();
    ASSERT_TRUE(m_view->GetScrollInfo(1, minimum, maximum, limit, position));
    EXPECT_EQ(position, 0);
    timer.ResetScroll(); // a drag enters anew
    timer.DoDragScroll(*m_view, down);
    now += 50;
    timer.DoDragScroll(*m_view, down);
    ASSERT_TRUE(m_view->GetScrollInfo(1, minimum, maximum, limit, position));
    EXPECT_EQ(position, 0) << "before the first delay";
    now += 60;
    timer.DoDragScroll(*m_view, down);
    test::Settle();
    ASSERT_TRUE(m_view->GetScrollInfo(1, minimum, maximum, limit, position));
    EXPECT_EQ(position, 1);
    now += 60;
    timer.DoDragScroll(*m_view, down);
    test::Settle();
    ASSERT_TRUE(m_view->GetScrollInfo(1, minimum, maximum, limit, position));
    EXPECT_EQ(position, 2);
}

// A virtual list's cells come from the view.
class CVirtualList : public CDragDropListView {
public:
    CVirtualList(wxWindow* parent, configdoc::COPCDocument& document)
        : CDragDropListView(parent, document, "Values", wxLC_REPORT | wxLC_VIRTUAL)
    {
    }
    wxString GetVirtualItemText(long row, long column) const override
    {
        return wxString::Format("%ld/%ld", row, column);
    }
};

TEST_F(DragDropListView, AVirtualListAsksItsViewForItsCells)
{
    // A second pane of the frame is not laid out by it: sized here, as a
    // splitter sizes a pane (left at its default size, its scroll bars had
    // less room than they need).
    auto* list = new CVirtualList(m_frame, m_document);
    list->SetSize(m_frame->GetClientSize());
    list->GetList().AppendColumn("Item");
    list->GetList().AppendColumn("Value");
    list->GetList().SetItemCount(4);
    EXPECT_EQ(list->GetList().GetItemText(2, 1), "2/1");
    EXPECT_EQ(list->FindItemByData(0), -1);
    list->SetDropHighlight(1);
    EXPECT_EQ(list->GetDropHighlight(), 1);
}

} // namespace
} // namespace configapp
