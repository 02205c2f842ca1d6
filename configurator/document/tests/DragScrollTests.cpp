// Scrolling while a drag rests near an edge, on a fake clock, and the
// choices of the menu after a drag with the right mouse button.
#include <gtest/gtest.h>

#include "configurator/document/CDragDropScrollSupport.h"

using configdoc::CDragDropScrollSupport;

namespace {

// A list of rows lines, pageRows of which fill a page; columns likewise.
class CFakeList final : public configdoc::IDragScrollView {
public:
    CFakeList(int rows, int pageRows, int columns = 1, int pageColumns = 1)
    {
        m_bars[CDragDropScrollSupport::BAR_VERT] = {rows, pageRows, 0};
        m_bars[CDragDropScrollSupport::BAR_HORZ] = {columns, pageColumns, 0};
    }
    bool GetScrollInfo(int bar, int& minimum, int& maximum, int& limit, int& position) override
    {
        const CBar& b = m_bars[bar];
        minimum = 0;
        maximum = b.lines - 1;
        limit = std::max(0, b.lines - b.page);
        position = b.position;
        return true;
    }
    void ScrollLine(int bar, int code, int position) override
    {
        m_bars[bar].position = position;
        steps.push_back((bar == CDragDropScrollSupport::BAR_VERT ? "v" : "h") + std::to_string(code));
    }
    std::vector<std::string> steps;

private:
    struct CBar {
        int lines, page, position;
    };
    CBar m_bars[2];
};

} // namespace

TEST(DragScroll, ScrollCodesOfTheEdgeBands)
{
    struct CCase {
        int x, y;
        UINT code;
    };
    // A 200 x 100 client area, bands of 11 pixels.
    const CCase cases[] = {
        {100, 50, 0xFFFF}, {100, 95, 0x01FF}, {100, 5, 0x00FF},  {195, 50, 0xFF01}, {3, 50, 0xFF00},
        {195, 95, 0x0101}, {100, 89, 0x01FF}, {100, 88, 0xFFFF}, {-1, 50, 0xFFFF},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(CDragDropScrollSupport::GetScrollCode(c.x, c.y, 200, 100), c.code) << c.x << "," << c.y;
}

TEST(DragScroll, FirstDelayThenRepeatIntervalOnTheClock)
{
    DWORD now = 1000;
    CDragDropScrollSupport support([&] { return now; });
    CFakeList list(100, 10, 20, 5);
    const UINT bottom = CDragDropScrollSupport::GetScrollCode(100, 95, 200, 100);
    const UINT right = CDragDropScrollSupport::GetScrollCode(195, 50, 200, 100);
    support.ResetScroll();
    support.DoDragScroll(list, bottom);
    now += 50;
    support.OnScrollTimer(list); // not yet: the delay must be exceeded
    EXPECT_TRUE(list.steps.empty());
    now += 1;
    support.OnScrollTimer(list);
    EXPECT_EQ(list.steps, (std::vector<std::string>{"v1"}));
    now += 30;
    support.DoDragScroll(list, bottom);
    now += 21;
    support.DoDragScroll(list, bottom);
    EXPECT_EQ(list.steps.size(), 2u);
    // The right band starts its own delay.
    support.DoDragScroll(list, right);
    now += 50;
    support.OnScrollTimer(list);
    EXPECT_EQ(list.steps.size(), 2u);
    now += 1;
    support.OnScrollTimer(list);
    EXPECT_EQ(list.steps, (std::vector<std::string>{"v1", "v1", "h1"}));
    // Out of the bands: the timer does nothing.
    support.DoDragScroll(list, CDragDropScrollSupport::SCROLL_NONE);
    now += 500;
    support.OnScrollTimer(list);
    EXPECT_EQ(list.steps.size(), 3u);
}

TEST(DragScroll, AListThatFitsOnePageNeverScrolls)
{
    DWORD now = 0;
    CDragDropScrollSupport support([&] { return now; });
    CFakeList list(5, 10);
    for (int i = 0; i < 10; ++i) {
        support.DoDragScroll(list, 0x01FF);
        now += 60;
    }
    EXPECT_TRUE(list.steps.empty());
    // At the top of a longer list there is nothing above.
    CFakeList longer(100, 10);
    for (int i = 0; i < 3; ++i) {
        support.DoDragScroll(longer, 0x00FF);
        now += 60;
    }
    EXPECT_TRUE(longer.steps.empty());
}

TEST(DragScroll, RightDropMenu)
{
    using Support = CDragDropScrollSupport;
    const auto copyOnly = Support::GetRightDropMenu(Support::DROPEFFECT_COPY, Support::DROPEFFECT_COPY);
    std::vector<std::string> texts;
    for (const auto& entry : copyOnly)
        if (entry.command) texts.push_back(entry.text + (entry.isDefault ? " (default)" : ""));
    EXPECT_EQ(texts, (std::vector<std::string>{"&Copy Here (default)", "Cancel"}));
    const auto both =
        Support::GetRightDropMenu(Support::DROPEFFECT_MOVE, Support::DROPEFFECT_COPY | Support::DROPEFFECT_MOVE);
    ASSERT_EQ(both.size(), 4u);
    EXPECT_EQ(both[0].text, "&Move Here");
    EXPECT_TRUE(both[0].isDefault);
    // Cancel, or a click outside the menu (no command), drops nothing.
    EXPECT_EQ(Support::GetDropMenuEffect(Support::ID_DROP_CANCEL), Support::DROPEFFECT_NONE);
    EXPECT_EQ(Support::GetDropMenuEffect(0), Support::DROPEFFECT_NONE);
    EXPECT_EQ(Support::GetDropMenuEffect(Support::ID_DROP_COPY), Support::DROPEFFECT_COPY);
    EXPECT_EQ(Support::GetDropMenuEffect(Support::ID_DROP_MOVE), Support::DROPEFFECT_MOVE);
}
