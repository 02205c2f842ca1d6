/*
 * Turns the pointer position of a drag into timed scroll steps and maps drop effects to menu
 * commands and back. GetScrollCode makes a code from a point, DoDragScroll waits until that code
 * has held long enough, and ScrollStep then moves each bar by one line. OnScrollTimer feeds the
 * last code in again, so scrolling goes on while the pointer rests.
 */
#include "configurator/document/CDragDropScrollSupport.h"

#include <chrono>

namespace configdoc {

namespace {

DWORD SteadyTicks()
{
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The direction of one byte of a scroll code: -1, +1 or 0 (none).
int Direction(UINT code)
{
    return code == 0 ? -1 : code == 1 ? 1 : 0;
}

} // namespace

CDragDropScrollSupport::CDragDropScrollSupport(CClock clock) : m_clock(clock ? std::move(clock) : SteadyTicks) {}

void CDragDropScrollSupport::SetScrollTimes(DWORD firstDelay, DWORD repeatInterval)
{
    m_firstDelay = firstDelay;
    m_repeatInterval = repeatInterval;
}

UINT CDragDropScrollSupport::GetScrollCode(int x, int y, int width, int height, int inset)
{
    if (x < 0 || y < 0 || x >= width || y >= height) return SCROLL_NONE;
    // In an area of 200 by 100 with inset 11, the point (5, 95) gives horizontal 0 and vertical 1,
    // so the code is 0x0100.
    const UINT horizontal = x < inset ? 0 : x >= width - inset ? 1 : 0xFF;
    const UINT vertical = y < inset ? 0 : y >= height - inset ? 1 : 0xFF;
    if (horizontal == 0xFF && vertical == 0xFF) return SCROLL_NONE;
    return horizontal | (vertical << 8);
}

void CDragDropScrollSupport::DoDragScroll(IDragScrollView& view, UINT code)
{
    if (code != SCROLL_NONE) {
        const DWORD now = m_clock();
        // A changed direction starts the first delay afresh.
        if (code != m_lastCode) {
            m_startTick = now;
            m_currentDelay = m_firstDelay;
        }
        // The unsigned difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x30 it is 64.
        if (DWORD(now - m_startTick) > m_currentDelay) {
            ScrollStep(view, code);
            m_startTick = now;
            m_currentDelay = m_repeatInterval;
        }
    }
    // SCROLL_NONE is stored too, so a drag that leaves the edge and returns waits for the first
    // delay again.
    m_lastCode = code;
}

void CDragDropScrollSupport::OnScrollTimer(IDragScrollView& view)
{
    if (m_lastCode != SCROLL_NONE) DoDragScroll(view, m_lastCode);
}

void CDragDropScrollSupport::ScrollStep(IDragScrollView& view, UINT code)
{
    const UINT bytes[2] = {code & 0xFF, (code >> 8) & 0xFF};
    const int bars[2] = {BAR_HORZ, BAR_VERT};
    for (int i = 0; i < 2; ++i) {
        const int direction = Direction(bytes[i]);
        int minimum = 0, maximum = 0, limit = 0, position = 0;
        if (direction == 0 || !view.GetScrollInfo(bars[i], minimum, maximum, limit, position)) continue;
        if (minimum == maximum || limit >= maximum) continue;
        const int next = position + direction;
        // With minimum 0 and limit 80, a bar at 80 stays there, as 81 would pass the last full
        // page.
        if (next < minimum || next > minimum + limit) continue;
        if (!OnBeginScroll(bytes[i])) continue;
        view.ScrollLine(bars[i], int(bytes[i]), next);
        OnEndScroll();
    }
}

std::vector<CDropMenuItem> CDragDropScrollSupport::GetRightDropMenu(DWORD defaultEffect, DWORD allowedEffects)
{
    std::vector<CDropMenuItem> menu;
    // A default effect of none or of several bits marks Cancel; one that is not allowed marks no
    // entry.
    const UINT defaultCommand = GetDropMenuCommand(defaultEffect);
    auto add = [&](UINT command, const char* text) { menu.push_back({command, text, command == defaultCommand}); };
    if (allowedEffects & DROPEFFECT_MOVE) add(ID_DROP_MOVE, "&Move Here");
    if (allowedEffects & DROPEFFECT_COPY) add(ID_DROP_COPY, "&Copy Here");
    menu.push_back({});
    add(ID_DROP_CANCEL, "Cancel");
    return menu;
}

UINT CDragDropScrollSupport::GetDropMenuCommand(DWORD effect)
{
    return effect == DROPEFFECT_COPY ? ID_DROP_COPY : effect == DROPEFFECT_MOVE ? ID_DROP_MOVE : ID_DROP_CANCEL;
}

DWORD CDragDropScrollSupport::GetDropMenuEffect(UINT command)
{
    return command == ID_DROP_MOVE ? DROPEFFECT_MOVE : command == ID_DROP_COPY ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

} // namespace configdoc
