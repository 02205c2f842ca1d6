/*
 * Draws a small looping picture of a sheet moving between two shapes. A timer advances m_frame and
 * asks for a repaint, and OnPaint derives the whole picture from the clip id and that counter, so
 * no other drawing state is kept.
 */
#include "configurator/app/dialogs/CProgressAnimation.h"

#include <wx/dcbuffer.h>

namespace configapp {
namespace {

constexpr int kFrames = 16;
constexpr int kFrameMs = 80;

enum class EShape { Folder, Bin, File };

struct CClip {
    UINT id;
    EShape from;
    EShape to;
};
constexpr CClip kClips[] = {
    {24630, EShape::Folder, EShape::Folder}, {24631, EShape::Folder, EShape::Bin},
    {24632, EShape::Folder, EShape::Folder}, {24633, EShape::Folder, EShape::File},
    {24634, EShape::File, EShape::Folder},
};

// Each shape fits a box 40 wide and 34 high from x, y, sizes that OnPaint relies on for placing.
// The brush is changed here, while the pen is left to the caller.
void DrawShape(wxDC& dc, EShape shape, int x, int y)
{
    switch (shape) {
    case EShape::Folder:
        dc.SetBrush(wxBrush(wxColour(240, 200, 80)));
        dc.DrawRectangle(x, y + 6, 40, 28);
        dc.DrawRectangle(x, y, 16, 8);
        break;
    case EShape::Bin:
        dc.SetBrush(wxBrush(wxColour(170, 170, 170)));
        dc.DrawRectangle(x + 4, y + 4, 32, 30);
        dc.DrawRectangle(x, y, 40, 5);
        break;
    case EShape::File:
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(x + 6, y, 28, 34);
        for (int line = 0; line < 4; ++line) dc.DrawLine(x + 10, y + 8 + line * 6, x + 30, y + 8 + line * 6);
        break;
    }
}

} // namespace

CProgressAnimation::CProgressAnimation(wxWindow* parent, wxWindowID id, UINT clipId)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(394, 52)), m_clip(clipId), m_timer(this)
{
    // wxAutoBufferedPaintDC requires this style, and OnPaint then has to clear the background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CProgressAnimation::OnPaint, this);
    Bind(wxEVT_TIMER, &CProgressAnimation::OnTimer, this);
    // A clip this program does not draw leaves the control empty.
    for (const CClip& clip : kClips)
        if (clip.id == clipId) m_timer.Start(kFrameMs);
}

void CProgressAnimation::OnTimer(wxTimerEvent&)
{
    ++m_frame;
    Refresh(false);
}

void CProgressAnimation::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    for (const CClip& clip : kClips) {
        if (clip.id != m_clip) continue;
        const wxSize size = GetClientSize();
        const int top = (size.y - 34) / 2;
        dc.SetPen(*wxBLACK_PEN);
        DrawShape(dc, clip.from, 8, top);
        DrawShape(dc, clip.to, size.x - 48, top);
        const int travel = size.x - 112;
        // Multiplying before dividing keeps the steps even in whole numbers. At a client width of
        // 394 travel is 282, so frame 0 gives x 56, frame 1 gives 74 and frame 15 gives 338; frame
        // 16 starts over, after 1280 ms.
        const int x = 56 + travel * (m_frame % kFrames) / (kFrames - 1);
        dc.SetBrush(*wxWHITE_BRUSH);
        // The sheet rises by 0, 1, 2 and 3 pixels over four frames and then drops back, which
        // makes it bob.
        dc.DrawRectangle(x, top + 4 - (m_frame % kFrames) % 4, 14, 18);
    }
}

} // namespace configapp
