/*
 * Turns pointer movement over a control into a hot row and, after a rest, into a selection. Motion
 * goes through the owner's hitTest into SetHot, which moves the mark and starts a one-shot timer
 * whenever the row changes. When the timer fires, Notify tests the position again and selects the
 * row if it may be selected. Leaving the control or switching the option off clears the hot row,
 * while a button press only stops the timer.
 */
#include "configurator/app/common/CHoverSelection.h"

#include <wx/utils.h>

namespace configapp {

CHoverSelection::CHoverSelection(wxWindow& control, CCallbacks callbacks)
    : m_control(control), m_callbacks(std::move(callbacks))
{
    m_control.Bind(wxEVT_MOTION, &CHoverSelection::OnMotion, this);
    m_control.Bind(wxEVT_LEAVE_WINDOW, &CHoverSelection::OnLeave, this);
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN})
        m_control.Bind(type, &CHoverSelection::OnButton, this);
}

CHoverSelection::~CHoverSelection()
{
    Stop();
    m_control.Unbind(wxEVT_MOTION, &CHoverSelection::OnMotion, this);
    m_control.Unbind(wxEVT_LEAVE_WINDOW, &CHoverSelection::OnLeave, this);
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN})
        m_control.Unbind(type, &CHoverSelection::OnButton, this);
}

void CHoverSelection::Configure(bool enabled, DWORD hoverTimeMs)
{
    m_enabled = enabled;
    m_hoverTimeMs = hoverTimeMs;
    if (!enabled) SetHot(0);
}

void CHoverSelection::Forget(wxUIntPtr row)
{
    // Unlike SetHot(0), this does not call markHot, since the row is going away.
    if (row == 0 || row != m_hot) return;
    Stop();
    m_hot = 0;
}

void CHoverSelection::SetHot(wxUIntPtr row)
{
    // Movement within one row returns here, so it neither restarts the wait nor selects the row
    // twice.
    if (row == m_hot) return;
    Stop();
    if (m_hot != 0) m_callbacks.markHot(m_hot, false);
    m_hot = row;
    if (row == 0) return;
    m_callbacks.markHot(row, true);
    Start(int(m_hoverTimeMs), wxTIMER_ONE_SHOT);
}

void CHoverSelection::OnMotion(wxMouseEvent& event)
{
    event.Skip();
    if (!m_enabled) return;
    // A button held is a press or a drag, not a rest.
    SetHot(event.ButtonIsDown(wxMOUSE_BTN_ANY) ? 0 : m_callbacks.hitTest(event.GetPosition()));
}

void CHoverSelection::OnLeave(wxMouseEvent& event)
{
    event.Skip();
    SetHot(0);
}

void CHoverSelection::OnButton(wxMouseEvent& event)
{
    event.Skip();
    Stop();
}

void CHoverSelection::Notify()
{
    if (!m_enabled || m_hot == 0) return;
    // The pointer must still be over the hot row.
    const wxPoint point = m_control.ScreenToClient(wxGetMousePosition());
    if (m_callbacks.hitTest(point) != m_hot || !m_callbacks.canSelect(m_hot)) return;
    m_callbacks.select(m_hot);
}

} // namespace configapp
