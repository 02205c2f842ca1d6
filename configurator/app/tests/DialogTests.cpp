// The yes-to-all question and the errors dialog as a user meets them.
#include <wx/button.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "configurator/app/dialogs/CErrorsDialog.h"
#include "configurator/app/dialogs/CYesToAllMsgBox.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

// Drives the yes-to-all question with simulated keys and a synthetic click, and the errors dialog
// with events sent straight to its controls. The question blocks until it is answered, so each
// test of it queues a handler in m_answers before making the call. The errors dialog takes its
// initial details state from the global m_DispDetailsErr and writes it back, so the tests set that
// option before they construct a dialog.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { test::App(); }

    // The display first: processes started with a test's state directory end with it.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    // Declared last and therefore destroyed first, while the display and the state directory still
    // exist.
    test::CDialogAnswers m_answers;
};

TEST_F(Dialogs, YesToAllAnswersByKey)
{
    // The answers are the numbers ShowYesToAllMessage returns. Enter gives 6 because the handler
    // puts the focus on the Yes button first; Escape gives 2 even though Yes has the focus.
    const struct {
        const char* what;
        int key;
        int modifiers;
        int answer;
    } cases[] = {
        {"Enter", WXK_RETURN, wxMOD_NONE, 6},
        {"Alt+A", 'A', wxMOD_ALT, 4},
        {"Alt+N", 'N', wxMOD_ALT, 7},
        {"Escape", WXK_ESCAPE, wxMOD_NONE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string caption, text;
        // Capturing the loop's locals by reference is sound because the handler runs inside the
        // ShowYesToAllMessage call of the same iteration.
        m_answers.ThenAnswer([&](wxDialog& dialog) {
            caption = dialog.GetTitle().utf8_string();
            text = dialog.FindWindow(1008)->GetLabel().utf8_string();
            test::PumpUntil([&] { return dialog.IsShownOnScreen(); }, std::chrono::seconds(5));
            dialog.Raise();
            wxWindow* yes = dialog.FindWindow(CYesToAllMsgBox::ID_YES);
            yes->SetFocus();
            // Keys go to the window the X server gave the keyboard: on a
            // loaded machine that comes later than one turn of the loop.
            EXPECT_TRUE(test::PumpUntil([&] { return dialog.IsActive() && wxWindow::FindFocus() == yes; },
                                        std::chrono::seconds(20)));
            // The simulator sends keys through the X server, so the dialog's own handling of
            // mnemonics, Enter and Escape is tested, not just a button handler.
            wxUIActionSimulator keys;
            keys.Char(c.key, c.modifiers);
        });
        EXPECT_EQ(ShowYesToAllMessage(configuiseam::LoadConfigString(50052), configuiseam::LoadConfigString(50311)),
                  c.answer);
        EXPECT_EQ(caption, "Confirm CSV import proceeding");
        EXPECT_EQ(text, "An error occured. Do you want to proceed import ?");
    }
}

TEST_F(Dialogs, YesToAllWithAnEmptyCaptionStillAsks)
{
    m_answers.ThenAnswer([](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "");
        wxCommandEvent click(wxEVT_BUTTON, CYesToAllMsgBox::ID_YES_TO_ALL);
        dialog.FindWindow(CYesToAllMsgBox::ID_YES_TO_ALL)->GetEventHandler()->ProcessEvent(click);
    });
    // Clicking the button gives 4, the same answer as Alt+A in the key test.
    EXPECT_EQ(ShowYesToAllMessage("", "Go on?"), 4);
}

db::CDbErrorRecord Record(const char16_t* source, const char16_t* description, HRESULT hr, LONG native)
{
    // The record starts with the result code, while this helper takes the source first, so the
    // arguments change places here.
    return {hr, source, description, native};
}

TEST_F(Dialogs, ErrorsDialogListsTheRecordsAndShowsTheSelectedOne)
{
    configdb::GetSettingsOptions().m_DispDetailsErr = 1;
    CErrorsDialog dialog(nullptr, "Can't delete Device 'D1'.",
                         {Record(u"SQLite", u"constraint failed", E_FAIL, 19),
                          Record(u"Velmora", u"FOREIGN KEY constraint failed", HRESULT(0x80040E2F), 787),
                          Record(u"Store", u"third", E_FAIL, 0)});
    ASSERT_EQ(dialog.Sources()->GetCount(), 3u);
    EXPECT_EQ(dialog.Sources()->GetString(1), "Velmora");
    // The first record is already selected when the dialog opens, before any event is sent.
    EXPECT_EQ(dialog.Description()->GetValue(), "constraint failed");
    // In wxWidgets SetSelection sends no event, so the selection event is built and processed by
    // hand for the description and codes to follow.
    dialog.Sources()->SetSelection(1);
    wxCommandEvent selected(wxEVT_LISTBOX, CErrorsDialog::ID_SOURCES);
    selected.SetInt(1);
    selected.SetEventObject(dialog.Sources());
    dialog.Sources()->GetEventHandler()->ProcessEvent(selected);
    EXPECT_EQ(dialog.Description()->GetValue(), "FOREIGN KEY constraint failed");
    // The result code is shown as eight hex digits, followed by the native error in decimal.
    EXPECT_EQ(dialog.Codes()->GetValue(), "0x80040E2F, 787");
    EXPECT_EQ(dialog.GetTitle(), "Velmora Configurator");
}

TEST_F(Dialogs, ErrorsDialogWithoutRecordsAndItsDetailsState)
{
    configdb::GetSettingsOptions().m_DispDetailsErr = 0;
    {
        CErrorsDialog dialog(nullptr, "Can't open rowset.", {});
        EXPECT_FALSE(dialog.AreDetailsShown());
        EXPECT_EQ(dialog.DetailsButton()->GetLabel(), "&Details >>");
        // An empty record list still gives one row, with a general description and no codes.
        ASSERT_EQ(dialog.Sources()->GetCount(), 1u);
        EXPECT_EQ(dialog.Sources()->GetString(0), "Unspecified error");
        EXPECT_EQ(dialog.Description()->GetValue(),
                  "An error occurred.  However, no specific error information was available.");
        EXPECT_EQ(dialog.Codes()->GetValue(), "");
        // Taken before the click, since only growth against the collapsed height is checked, not a
        // fixed size that would depend on fonts.
        const int collapsed = dialog.GetSize().y;
        wxCommandEvent click(wxEVT_BUTTON, CErrorsDialog::ID_DETAILS);
        dialog.DetailsButton()->GetEventHandler()->ProcessEvent(click);
        EXPECT_TRUE(dialog.AreDetailsShown());
        EXPECT_GT(dialog.GetSize().y, collapsed);
        EXPECT_EQ(dialog.DetailsButton()->GetLabel(), "&Details <<");
    }
    // The next dialog opens as the last one was left.
    EXPECT_EQ(configdb::GetSettingsOptions().m_DispDetailsErr, 1);
    CErrorsDialog next(nullptr, "again", {});
    EXPECT_TRUE(next.AreDetailsShown());
    // The option is global and outlives the test, so it goes back to collapsed.
    configdb::GetSettingsOptions().m_DispDetailsErr = 0;
}

TEST_F(Dialogs, ExpandingNearTheScreenBottomMovesTheDialogUp)
{
    configdb::GetSettingsOptions().m_DispDetailsErr = 0;
    CErrorsDialog dialog(nullptr, "message", {});
    const wxRect screen = wxDisplay(0u).GetClientArea();
    // The collapsed dialog ends right at the bottom of the client area, so any growth in height
    // would run off the screen unless the dialog moves up.
    dialog.Move(20, screen.GetBottom() - dialog.GetSize().y);
    dialog.SetDetailsShown(true, true);
    // GetBottom is the last row inside the rectangle, hence the 1: for an area of 600 rows from 0
    // it gives 599, while position plus height may reach 600.
    EXPECT_LE(dialog.GetPosition().y + dialog.GetSize().y, screen.GetBottom() + 1);
    const wxPoint expanded = dialog.GetPosition();
    dialog.SetDetailsShown(false, true);
    EXPECT_EQ(dialog.GetPosition(), expanded); // collapsing never moves it
    configdb::GetSettingsOptions().m_DispDetailsErr = 0;
}

} // namespace
} // namespace configapp
