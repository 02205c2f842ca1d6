// Hot tracking and hover selection of a control, as the "Settings" options
// "EnableHoverSelection" and "HoverTime" ask: while enabled, the row under
// the pointer is marked hot, and a row the pointer rests on for the hover
// time is selected as a click would select it. A press of a button or the
// pointer leaving the control ends the wait. Rows are named by keys the
// owner gives (0: none). User-interface thread only.
#pragma once

#include <functional>

#include <wx/timer.h>
#include <wx/window.h>

#include "platform/win/WinTypes.h"

namespace configapp {

class CHoverSelection final : public wxTimer {
public:
    struct CCallbacks {
        std::function<wxUIntPtr(const wxPoint& point)> hitTest; // client point -> row
        std::function<void(wxUIntPtr row, bool hot)> markHot;
        std::function<bool(wxUIntPtr row)> canSelect;
        std::function<void(wxUIntPtr row)> select;
    };

    // Follows the pointer over the control (which must outlive this).
    CHoverSelection(wxWindow& control, CCallbacks callbacks);
    ~CHoverSelection() override;

    // The options; off clears the hot row.
    void Configure(bool enabled, DWORD hoverTimeMs);
    bool IsEnabled() const { return m_enabled; }
    wxUIntPtr GetHotRow() const { return m_hot; }
    // The row is going away: it is no longer hot.
    void Forget(wxUIntPtr row);

    void Notify() override;

private:
    void SetHot(wxUIntPtr row);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnButton(wxMouseEvent& event);

    wxWindow& m_control;
    CCallbacks m_callbacks;
    bool m_enabled = false;
    DWORD m_hoverTimeMs = 500;
    wxUIntPtr m_hot = 0;
};

} // namespace configapp
