// The animations of the progress dialog (clips 24630 to 24634): a sheet
// that travels from one folder to another, drawn by this program. Each clip
// draws its own pair: folder to folder (copy, multiply), folder to bin
// (delete), folder to folder moving (move), folder to file (export) and
// file to folder (import).
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include "platform/win/WinTypes.h"

namespace configapp {

class CProgressAnimation : public wxPanel {
public:
    CProgressAnimation(wxWindow* parent, wxWindowID id, UINT clipId);

private:
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);

    UINT m_clip;
    int m_frame = 0;
    wxTimer m_timer;
};

} // namespace configapp
