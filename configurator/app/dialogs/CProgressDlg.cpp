/*
 * Joins the timing logic of a progress display to the wx window that shows it. CProgressDlg
 * decides when to show, pump, cancel and close, and reaches the screen only through
 * IProgressWindow, which CProgressWindow implements. The operation calls Step repeatedly;
 * ShowIfDue creates the window when its time has come, and messages pumped there can run the
 * cancel callback, which sets m_cancelled. Finish, also run by the destructor, undoes the disabled
 * owner and the wait cursor, so both are restored when an exception leaves the operation.
 */
#include "configurator/app/dialogs/CProgressDlg.h"

#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "configurator/app/dialogs/CProgressAnimation.h"
#include "configurator/app/common/MessagePump.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/ShownText.h"

namespace configapp {

CProgressClock CProgressClock::System()
{
    return {[] {
                using namespace std::chrono;
                // The steady clock is not moved by changes of the system time. The cut to 32 bits
                // wraps after about 49.7 days, but unsigned differences stay right: from
                // 4294967290 to 4 is still 10 ms.
                return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
            },
            [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

namespace {

// The dialog: an animation, one text line, the bar and Cancel.
class CProgressWindow final : public IProgressWindow {
public:
    explicit CProgressWindow(wxWindow* owner) : m_owner(owner) {}
    ~CProgressWindow() override { Destroy(); }

    bool DisableOwner() override
    {
        wxWindow* owner = Owner();
        // An owner that is already disabled was disabled by someone else, so false tells the
        // caller not to enable it later.
        if (owner == nullptr || !owner->IsEnabled()) return false;
        owner->Disable();
        return true;
    }
    void EnableOwner() override
    {
        if (wxWindow* owner = Owner()) owner->Enable();
    }
    bool Create(const configuiseam::PROGRESS_DLG_PARAMS& params, std::function<void()> onCancel) override
    {
        auto* dialog =
            new wxDialog(Owner(), wxID_ANY, wxString::FromUTF8(configuiseam::LoadConfigString(params.captionId)),
                         wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_animation = new CProgressAnimation(dialog, 1157, params.animationId);
        sizer->Add(m_animation, 0, wxALL | wxEXPAND, 8);
        m_text = new wxStaticText(dialog, 1155, wxString(), wxDefaultPosition, wxSize(480, 36), wxST_NO_AUTORESIZE);
        sizer->Add(m_text, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        // The gauge is created even without a usable range, with a range of 1 and hidden, so
        // Update can use it without a null check.
        m_gauge = new wxGauge(dialog, 1156, params.range > 0 ? params.range : 1);
        m_gauge->Show(params.range > 0);
        row->Add(m_gauge, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
        auto* cancel = new wxButton(dialog, wxID_CANCEL, "Cancel");
        row->Add(cancel, 0);
        sizer->Add(row, 0, wxALL | wxEXPAND, 8);
        dialog->SetSizerAndFit(sizer);
        // Cancel and Escape hide the window; the operation ends at its next Step.
        dialog->Bind(
            wxEVT_BUTTON,
            [dialog, onCancel](wxCommandEvent&) {
                onCancel();
                dialog->Hide();
            },
            wxID_CANCEL);
        dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog, onCancel](wxCloseEvent&) {
            onCancel();
            // The window is hidden rather than destroyed, so m_dialog stays valid and Exists stays
            // true until Destroy, which lets Step reach its cancel check.
            dialog->Hide();
        });
        dialog->CentreOnParent();
        dialog->Show();
        m_dialog = dialog;
        return true;
    }
    bool Exists() const override { return m_dialog != nullptr; }
    bool IsVisible() const override { return m_dialog && m_dialog->IsShown(); }
    void Update(const std::string& text, LONG position) override
    {
        const wxString shown = wxString::FromUTF8(configdb::ShownText(text));
        if (m_text->GetLabel() != shown) m_text->SetLabel(shown);
        // A position beyond the end is capped: 120 on a range of 100 shows 100.
        if (m_gauge->IsShown() && m_gauge->GetValue() != position)
            m_gauge->SetValue(std::min<int>(position, m_gauge->GetRange()));
    }
    void Pump() override { PumpWaitingMessages(true); }
    void Destroy() override
    {
        if (m_dialog == nullptr) return;
        m_dialog->Destroy();
        // Clearing the pointer makes a second call harmless, such as the one from the destructor
        // after Finish.
        m_dialog = nullptr;
    }
    void BeginWaitCursor() override { wxBeginBusyCursor(); }
    void EndWaitCursor() override { wxEndBusyCursor(); }

private:
    wxWindow* Owner() const { return m_owner ? wxGetTopLevelParent(m_owner) : wxTheApp->GetTopWindow(); }

    wxWindow* m_owner;
    wxDialog* m_dialog = nullptr;
    CProgressAnimation* m_animation = nullptr;
    wxStaticText* m_text = nullptr;
    wxGauge* m_gauge = nullptr;
};

configuiseam::PROGRESS_DLG_PARAMS DefaultParams()
{
    configuiseam::PROGRESS_DLG_PARAMS params;
    params.showDelayMs = CProgressDlg::kDefaultShowDelay;
    params.minimumDisplayMs = CProgressDlg::kDefaultMinimumDisplay;
    params.templateId = 24604;
    return params;
}

} // namespace

CProgressDlg::CProgressDlg(wxWindow* owner)
    : CProgressDlg(std::make_unique<CProgressWindow>(owner), CProgressClock::System())
{
}

// m_clock is declared before m_created, so it is ready when the start time is read from it. The
// wait cursor covers the time until the window appears.
CProgressDlg::CProgressDlg(std::unique_ptr<IProgressWindow> window, CProgressClock clock)
    : m_window(std::move(window)), m_clock(std::move(clock)), m_params(DefaultParams()), m_created(m_clock.now())
{
    m_window->BeginWaitCursor();
    m_waitCursor = true;
}

CProgressDlg::~CProgressDlg()
{
    Finish();
}

// Prepares for a new run, but leaves m_created alone, so the show delay is not restarted.
void CProgressDlg::SetParams(const configuiseam::PROGRESS_DLG_PARAMS& params)
{
    m_params = params;
    m_position = 0;
    m_shown = false;
    m_cancelled = false;
}

void CProgressDlg::ShowIfDue()
{
    // With a delay of 1000 ms, a Step at 999 ms returns here and one at 1000 ms goes on.
    if (m_window->Exists() || m_clock.now() - m_created < m_params.showDelayMs) return;
    m_ownerDisabled = m_window->DisableOwner();
    if (!m_window->Create(m_params, [this] { m_cancelled = true; })) {
        // After a failed creation the owner gets its input back and the wait cursor stays; the
        // next Step tries again.
        RestoreOwner();
        return;
    }
    m_shown = true;
    m_shownAt = m_clock.now();
    EndWaitCursor();
}

void CProgressDlg::Step(LONG delta, const std::string& text)
{
    ShowIfDue();
    m_text = text;
    // A negative delta may move the bar back, but not below zero: 3 with -5 gives 0.
    m_position = std::max<LONG>(0, m_position + delta);
    if (m_window->Exists()) {
        m_window->Update(m_text, m_position);
        // The first Step with a window pumps at once, as m_lastPump holds no time yet. After a
        // pump at 2000, a Step at 2100 does not pump and one at 2101 does.
        if (!m_pumped || m_clock.now() - m_lastPump > kPumpInterval) {
            m_window->Pump();
            m_clock.sleep(1);
            m_pumped = true;
            m_lastPump = m_clock.now();
        }
        // Checked after the pump, so a click on Cancel dispatched just above ends the operation in
        // this same Step.
        if (m_cancelled) throw configdb::CUserException();
    }
    m_clock.sleep(0);
}

void CProgressDlg::Finish()
{
    if (m_window->Exists()) {
        // A window shown at 5000 with a minimum of 1000 ms stays until 6000. Cancelling hides it,
        // which ends the wait early.
        while (m_window->IsVisible() && m_clock.now() - m_shownAt < m_params.minimumDisplayMs) {
            m_window->Pump();
            m_clock.sleep(100);
        }
        m_window->Destroy();
        RestoreOwner();
    }
    EndWaitCursor();
}

void CProgressDlg::RestoreOwner()
{
    if (m_ownerDisabled) m_window->EnableOwner();
    m_ownerDisabled = false;
}

void CProgressDlg::EndWaitCursor()
{
    // The flag pairs the one BeginWaitCursor with one EndWaitCursor, though both ShowIfDue and
    // Finish come here. Busy cursors are counted, so a surplus call would end another holder's
    // cursor.
    if (!m_waitCursor) return;
    m_waitCursor = false;
    m_window->EndWaitCursor();
}

} // namespace configapp
