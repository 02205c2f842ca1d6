// The progress of a long operation on the user-interface thread. Nothing
// shows before the show delay (counted from construction); the first Step
// after it shows the window and disables its owner (when it was enabled);
// Steps pump the waiting messages at most every 100 ms, with the frame
// busy; Cancel hides the window and the next Step throws CUserException;
// Finish keeps a shown window up for the minimum display time and gives
// the owner back its input. The timing runs on a clock the caller may
// replace, and the window behind an interface, so that both can be tested
// apart. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "configurator/uiseam/IProgressDialog.h"

class wxWindow;

namespace configapp {

// The clock of the progress: milliseconds, and a sleep.
struct CProgressClock {
    std::function<DWORD()> now;
    std::function<void(DWORD)> sleep;
    static CProgressClock System();
};

// The window of a progress, as CProgressDlg drives it.
class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Disables the owner when it is enabled; true when it did.
    virtual bool DisableOwner() = 0;
    virtual void EnableOwner() = 0;
    // Creates and shows the window: the caption, the bar (hidden for a range
    // of 0 or less), the animation. onCancel runs when the user cancels.
    virtual bool Create(const configuiseam::PROGRESS_DLG_PARAMS& params, std::function<void()> onCancel) = 0;
    virtual bool Exists() const = 0;
    virtual bool IsVisible() const = 0;
    // Sets the text and the bar's position where they differ.
    virtual void Update(const std::string& text, LONG position) = 0;
    // Dispatches the waiting messages with the main frame busy.
    virtual void Pump() = 0;
    virtual void Destroy() = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

class CProgressDlg : public configuiseam::IProgressDialog {
public:
    // A dialog of wx windows owned by owner (null: the main window).
    explicit CProgressDlg(wxWindow* owner = nullptr);
    CProgressDlg(std::unique_ptr<IProgressWindow> window, CProgressClock clock);
    ~CProgressDlg() override;
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    void SetParams(const configuiseam::PROGRESS_DLG_PARAMS& params) override;
    const configuiseam::PROGRESS_DLG_PARAMS& GetParams() const override { return m_params; }
    void Step(LONG delta, const std::string& text) override;
    void Finish() override;

    LONG GetPosition() const { return m_position; }
    bool IsCancelled() const { return m_cancelled; }
    IProgressWindow& GetWindow() { return *m_window; }
    // Defaults of a new dialog: shown after 1000 ms, for at least 1000 ms.
    static constexpr DWORD kDefaultShowDelay = 1000;
    static constexpr DWORD kDefaultMinimumDisplay = 1000;
    static constexpr DWORD kPumpInterval = 100;

private:
    void ShowIfDue();
    void RestoreOwner();
    void EndWaitCursor();

    std::unique_ptr<IProgressWindow> m_window;
    CProgressClock m_clock;
    configuiseam::PROGRESS_DLG_PARAMS m_params;
    std::string m_text;
    LONG m_position = 0;
    DWORD m_created = 0;
    DWORD m_shownAt = 0;
    bool m_shown = false;
    bool m_cancelled = false;
    bool m_waitCursor = false;
    bool m_pumped = false;
    DWORD m_lastPump = 0;
    bool m_ownerDisabled = false;
};

} // namespace configapp
