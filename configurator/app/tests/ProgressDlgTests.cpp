// The progress dialog's timing on a clock the test moves, with a window
// that records what it was asked to do; then the real dialog once.
#include <memory>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>

#include "configurator/app/dialogs/CProgressDlg.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/database/COLEDBException.h"

namespace configapp {
namespace {

// Drives a progress dialog through a fake window and a clock that moves only when a test adds to
// it or the dialog sleeps, so delays and minimum times are checked exactly and without real
// waiting. The fixture builds the dialog, hands it the fake window and keeps a plain pointer to
// read back what the dialog asked for. Each timing test then runs Step and Finish and compares the
// recorded calls with the clock. The last test leaves the fakes out and puts a real dialog over a
// real owner frame.
struct CFakeWindow final : IProgressWindow {
    bool ownerEnabled = true;
    bool exists = false;
    bool visible = false;
    int creations = 0;
    int pumps = 0;
    int waitCursor = 0;
    std::string text;
    LONG position = -1;
    std::function<void()> cancel;
    // Points at the fixture's clock. Make sets it before the dialog gets the window, because
    // Create reads through it without a null check.
    const DWORD* now = nullptr;
    DWORD shownAt = 0;

    // The result tells the caller whether this call did the disabling. False means the owner was
    // disabled already, and then it must not be enabled at the end.
    bool DisableOwner() override
    {
        if (!ownerEnabled) return false;
        ownerEnabled = false;
        return true;
    }
    void EnableOwner() override { ownerEnabled = true; }
    // Stamps the showing time from the test's clock and keeps the cancel callback, so a test can
    // press Cancel by calling it.
    bool Create(const configuiseam::PROGRESS_DLG_PARAMS&, std::function<void()> onCancel) override
    {
        ++creations;
        shownAt = *now;
        exists = visible = true;
        cancel = std::move(onCancel);
        return true;
    }
    bool Exists() const override { return exists; }
    bool IsVisible() const override { return visible; }
    void Update(const std::string& t, LONG p) override
    {
        text = t;
        position = p;
    }
    void Pump() override { ++pumps; }
    void Destroy() override { exists = visible = false; }
    // Begin and end are counted against each other: 1 means the wait cursor is on, 0 that each
    // begin has had its end.
    void BeginWaitCursor() override { ++waitCursor; }
    void EndWaitCursor() override { --waitCursor; }
};

class ProgressTiming : public ::testing::Test {
protected:
    // A dialog on the test's clock: sleeping moves the clock on.
    std::unique_ptr<CProgressDlg> Make(DWORD showDelay, DWORD minimumDisplay, LONG range = 10)
    {
        auto window = std::make_unique<CFakeWindow>();
        // Taken before the move, as the dialog owns the window from then on. The pointer is good
        // only while the dialog lives.
        m_window = window.get();
        m_window->now = &m_now;
        // Sleeping advances the same clock that the dialog reads, so a wait for a time ends at
        // once in real terms. m_slept adds up the sleeps alone, apart from the moves a test makes
        // itself.
        auto dialog = std::make_unique<CProgressDlg>(std::move(window), CProgressClock{[this] { return m_now; },
                                                                                       [this](DWORD ms) {
                                                                                           m_now += ms;
                                                                                           m_slept += ms;
                                                                                       }});
        configuiseam::PROGRESS_DLG_PARAMS params;
        params.range = range;
        params.showDelayMs = showDelay;
        params.minimumDisplayMs = minimumDisplay;
        dialog->SetParams(params);
        return dialog;
    }

    DWORD m_now = 5000;
    DWORD m_slept = 0;
    CFakeWindow* m_window = nullptr;
};

TEST_F(ProgressTiming, NothingShowsBeforeTheDelayAndFinishEndsOnlyTheWaitCursor)
{
    auto dialog = Make(500, 1000);
    EXPECT_EQ(m_window->waitCursor, 1);
    // One millisecond short of the delay: the clock goes from 5000 to 5499, and the window is due
    // at 5500.
    m_now += 499;
    dialog->Step(1, "a");
    EXPECT_EQ(m_window->creations, 0);
    EXPECT_EQ(dialog->GetPosition(), 1);
    dialog->Finish();
    EXPECT_EQ(m_window->creations, 0);
    EXPECT_EQ(m_window->waitCursor, 0);
    EXPECT_EQ(m_slept, 0u); // no minimum display for a window never shown
}

TEST_F(ProgressTiming, ShownAtTheDelayStaysForTheMinimumTimeAndGivesTheOwnerBack)
{
    // With no delay the first Step already creates the window.
    auto dialog = Make(0, 1000);
    dialog->Step(3, "first");
    ASSERT_EQ(m_window->creations, 1);
    EXPECT_FALSE(m_window->ownerEnabled);
    EXPECT_EQ(m_window->waitCursor, 0); // the window replaces the hourglass
    EXPECT_EQ(m_window->text, "first");
    EXPECT_EQ(m_window->position, 3);
    EXPECT_EQ(m_window->pumps, 1);
    // Pumps at most every 100 ms of Steps.
    dialog->Step(1, "b");
    EXPECT_EQ(m_window->pumps, 1);
    // Just over 100 ms since the first pump, so this Step pumps again. The position would be 3 + 1
    // - 10 = -6 and is held at 0.
    m_now += 101;
    dialog->Step(-10, "c");
    EXPECT_EQ(m_window->pumps, 2);
    EXPECT_EQ(dialog->GetPosition(), 0); // never below 0
    const int pumps = m_window->pumps;
    dialog->Finish();
    // The window came up at 5000 and the clock stands at 5101 when Finish starts, which leaves 899
    // ms to wait. The upper bound allows the last slice of the wait to overshoot, but by less than
    // 100 ms.
    EXPECT_GE(m_now - m_window->shownAt, 1000u);
    EXPECT_LT(m_now - m_window->shownAt, 1100u);
    EXPECT_GT(m_window->pumps, pumps + 5); // pumping every 100 ms meanwhile
    EXPECT_FALSE(m_window->exists);
    EXPECT_TRUE(m_window->ownerEnabled);
}

TEST_F(ProgressTiming, CancelThrowsAtTheNextStepAndTheHiddenWindowGoesAtOnce)
{
    auto dialog = Make(0, 1000);
    dialog->Step(1, "a");
    // Only the callback runs here; the operation learns of the cancel when its next Step throws.
    // The fake does not hide itself, so the test does that by hand.
    m_window->cancel();
    m_window->visible = false;                                    // Cancel hides the window
    EXPECT_THROW(dialog->Step(1, "b"), configdb::CUserException); // no pump due in this Step
    EXPECT_THROW(dialog->Step(1, "c"), configdb::CUserException);
    // No time has passed since the window was shown, so a visible one would still owe its full
    // 1000 ms. A hidden one owes nothing, and Finish must not sleep.
    const DWORD slept = m_slept;
    dialog->Finish();
    EXPECT_EQ(m_slept, slept);
    // New parameters reset the position and the cancel, not the delay clock.
    dialog->SetParams(dialog->GetParams());
    EXPECT_FALSE(dialog->IsCancelled());
    EXPECT_EQ(dialog->GetPosition(), 0);
}

TEST_F(ProgressTiming, AnOwnerDisabledBeforeStaysDisabled)
{
    auto dialog = Make(0, 0);
    // Has to come before the first Step, which is where the dialog disables its owner.
    m_window->ownerEnabled = false;
    dialog->Step(1, "a");
    dialog->Finish();
    EXPECT_FALSE(m_window->ownerEnabled);
}

TEST(ProgressDialog, TheRealWindowShowsItsTextAndCancelEndsTheOperation)
{
    test::App();
    auto* owner = new wxFrame(nullptr, wxID_ANY, "owner");
    owner->Show();
    {
        // The inner scope ends the dialog before its owner frame is destroyed.
        CProgressDlg dialog(owner);
        configuiseam::PROGRESS_DLG_PARAMS params;
        params.range = 100;
        params.captionId = 50031;
        params.animationId = 24630;
        params.showDelayMs = 0;
        params.minimumDisplayMs = 0;
        dialog.SetParams(params);
        dialog.Step(10, "Copying Dev1");
        EXPECT_FALSE(owner->IsEnabled());
        wxDialog* shown = nullptr;
        // Finds the dialog on the screen through wx's own list of top-level windows; the frame is
        // passed over because it is no wxDialog.
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(top); d && d->IsShown()) shown = d;
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->GetTitle(), "Copying...");
        EXPECT_EQ(shown->FindWindow(1155)->GetLabel(), "Copying Dev1");
        // The click is handed straight to the button's handler, so the test depends on neither the
        // pointer's place nor the focus.
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(shown->FindWindow(wxID_CANCEL));
        shown->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(click);
        EXPECT_THROW(dialog.Step(1, "next"), configdb::CUserException);
        dialog.Finish();
        EXPECT_TRUE(owner->IsEnabled());
    }
    // wx deletes a top-level window later, from its event loop, so Settle gives it the chance
    // before the next test.
    owner->Destroy();
    test::Settle();
}

} // namespace
} // namespace configapp
