// What the views that take drops share, without any window: scrolling
// while a drag rests near an edge, after a first delay and then at a
// repeat interval, on a clock that tests replace; the names of the two
// formats of the views' own; and the choices of the menu that follows a
// drag with the right mouse button.
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace configdoc {

// The window that scrolls, as the scroll support sees it.
class IDragScrollView {
public:
    virtual ~IDragScrollView() = default;
    // The bar's range, its scroll limit (the highest position that still
    // fills a page) and its position; false when the bar is missing.
    virtual bool GetScrollInfo(int bar, int& minimum, int& maximum, int& limit, int& position) = 0;
    // One line up (code 0) or down (code 1), to the position.
    virtual void ScrollLine(int bar, int code, int position) = 0;
};

// One entry of the drop menu; command 0 is a separator.
struct CDropMenuItem {
    UINT command = 0;
    std::string text;
    bool isDefault = false;
};

class CDragDropScrollSupport {
public:
    enum : UINT { SCROLL_NONE = 0xFFFF };
    enum : int { BAR_HORZ = 0, BAR_VERT = 1 };
    enum : UINT { ID_DROP_MOVE = 40025, ID_DROP_COPY = 40026, ID_DROP_CANCEL = 40027 };
    enum : DWORD { DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2 };
    static constexpr int kScrollInset = 11;
    static constexpr DWORD kScrollDelay = 50;
    static constexpr DWORD kScrollInterval = 50;

    // Milliseconds from any fixed point; wraps like a tick count.
    using CClock = std::function<DWORD()>;
    // Without a clock the steady clock of the process.
    explicit CDragDropScrollSupport(CClock clock = nullptr);
    virtual ~CDragDropScrollSupport() = default;

    // Before a scroll step with its one-byte code; false skips the step.
    virtual bool OnBeginScroll(UINT code) { return true; }
    // After a scroll step.
    virtual void OnEndScroll() {}
    virtual std::string GetRightDragFormatName() const { return "RightClickDragDrop"; }

    void SetScrollTimes(DWORD firstDelay, DWORD repeatInterval);
    // The scroll code of a point of a client area: the low byte the
    // horizontal direction, the high byte the vertical one (0 towards the
    // start, 1 towards the end, 0xFF none); SCROLL_NONE outside the band of
    // inset pixels along the edges.
    static UINT GetScrollCode(int x, int y, int width, int height, int inset = kScrollInset);
    // A drag entered the view.
    void ResetScroll() { m_lastCode = SCROLL_NONE; }
    // On every drag movement over the view, with the code of the point.
    void DoDragScroll(IDragScrollView& view, UINT code);
    // On the view's timer while a drag rests: the last code again.
    void OnScrollTimer(IDragScrollView& view);
    UINT GetLastScrollCode() const { return m_lastCode; }

    // The drop menu for the allowed effects, the default effect's entry marked.
    static std::vector<CDropMenuItem> GetRightDropMenu(DWORD defaultEffect, DWORD allowedEffects);
    // The menu command of an effect, and the effect of a chosen command
    // (DROPEFFECT_NONE for Cancel, a click outside, anything else).
    static UINT GetDropMenuCommand(DWORD effect);
    static DWORD GetDropMenuEffect(UINT command);

private:
    void ScrollStep(IDragScrollView& view, UINT code);

    CClock m_clock;
    UINT m_lastCode = SCROLL_NONE;
    DWORD m_startTick = 0;
    DWORD m_currentDelay = kScrollDelay;
    DWORD m_firstDelay = kScrollDelay;
    DWORD m_repeatInterval = kScrollInterval;
};

} // namespace configdoc
