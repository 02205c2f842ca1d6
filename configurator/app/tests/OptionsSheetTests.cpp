// The options sheet as a user meets it: its range checks, OK and Cancel.
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "configurator/app/dialogs/COptionsSheet.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

// GoogleTest builds a new fixture for each test, so settings and recorded answers start over every
// time. The starting numbers differ from those the tests type in, so a stored or unstored edit
// shows up.
class OptionsSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        m_settings.m_HoverTime = 500;
        m_settings.m_UpdateRate = 500;
        m_settings.m_EnableHoverSelection = 1;
    }

    // Clicks the button as the sheet's modal loop will handle it.
    static void Press(wxDialog& sheet, int id)
    {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(sheet.FindWindow(id));
        // The event is queued, not handled here, so Press returns before the sheet reacts and the
        // click is processed once the loop runs again.
        sheet.GetEventHandler()->AddPendingEvent(click);
    }
    // The id must belong to a text control inside the sheet, because the cast result is
    // dereferenced directly.
    static wxTextCtrl& Field(wxWindow& sheet, int id) { return *dynamic_cast<wxTextCtrl*>(sheet.FindWindow(id)); }

    // Members are initialised in declaration order and before SetUp, so the display is obtained
    // before the answers object and before test::App() is called.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    test::CDialogAnswers m_answers;
    configdb::CSettingsOpt m_settings;
};

TEST_F(OptionsSheet, NumbersMustLieInTheirRanges)
{
    // The expected text comes from the string table with the bounds filled in, so rewording the
    // message does not break the test but a changed bound does.
    const std::string between100And10000 = configuiseam::FormatConfigString(61714, "100", "10000");
    const std::string between100And1000000 = configuiseam::FormatConfigString(61714, "100", "1000000");
    // The rows sit on both sides of a limit: 99 is refused and 100 accepted, 10000 accepted and
    // 10001 refused. The twenty-digit rate exceeds even an unsigned 64-bit integer, yet must give
    // the range message, while -5 counts as no number at all.
    const struct {
        bool hoverEnabled;
        const char* hover;
        const char* rate;
        std::string message; // empty: accepted
    } cases[] = {
        {true, "99", "500", between100And10000},
        {true, "10001", "500", between100And10000},
        {true, "100", "500", ""},
        {true, "10000", "500", ""},
        {true, "500", "1000000", ""},
        {true, "500", "1000001", between100And1000000},
        {true, "500", "99999999999999999999", between100And1000000},
        {true, "abc", "500", "Please enter a number."},
        {true, "", "500", "Please enter a number."},
        {true, "500", "-5", "Please enter a number."},
        {false, "99", "500", between100And10000}, // the disabled field is still checked
    };
    for (const auto& c : cases) {
        COptionsSheet sheet(nullptr);
        // Both numbers start at a valid 500, so a refusal can come only from the text typed below.
        sheet.GetGeneralPage().SetValues({0, c.hoverEnabled, 0, 500, 500});
        EXPECT_EQ(Field(sheet, CGeneralPage::IDC_HOVER_TIME).IsEnabled(), c.hoverEnabled);
        Field(sheet, CGeneralPage::IDC_HOVER_TIME).ChangeValue(c.hover);
        Field(sheet, CGeneralPage::IDC_UPDATE_RATE).ChangeValue(c.rate);
        // Drops messages from earlier rows, since the whole list is compared below and a second
        // message would also fail.
        m_answers.messages.clear();
        EXPECT_EQ(sheet.TransferDataFromWindow(), c.message.empty()) << c.hover << " " << c.rate;
        EXPECT_EQ(m_answers.messages, c.message.empty() ? std::vector<std::string>{} : std::vector{c.message})
            << c.hover << " " << c.rate;
    }
}

TEST_F(OptionsSheet, OkStoresTheValuesAndCancelNothing)
{
    const auto edit = [](wxDialog& sheet) {
        dynamic_cast<wxCheckBox*>(sheet.FindWindow(CGeneralPage::IDC_AUTO_APPLY))->SetValue(true);
        Field(sheet, CGeneralPage::IDC_HOVER_TIME).ChangeValue("750");
        Field(sheet, CGeneralPage::IDC_UPDATE_RATE).ChangeValue("1000000");
    };

    // The action is registered first because DoModal blocks until the sheet closes.
    m_answers.ThenAnswer([&](wxDialog& sheet) {
        edit(sheet);
        Press(sheet, wxID_CANCEL);
    });
    EXPECT_EQ(COptionsSheet(nullptr).DoModal(m_settings), wxID_CANCEL);
    EXPECT_EQ(m_settings.m_HoverTime, 500u);
    EXPECT_EQ(m_settings.m_AutoApplyChanges, 0);

    // A refused value keeps the sheet open; it is cancelled later.
    m_answers.ThenAnswer([&](wxDialog& sheet) {
        edit(sheet);
        // Replaces the valid 750, while the rate of 1000000 stays acceptable. The rate must still
        // read 500 afterwards, which shows that one bad field keeps the good ones from being
        // stored too.
        Field(sheet, CGeneralPage::IDC_HOVER_TIME).ChangeValue("99");
        Press(sheet, wxID_OK);
    });
    EXPECT_EQ(COptionsSheet(nullptr).DoModal(m_settings), wxID_CANCEL);
    // The list is not cleared in this test, so one message also means that the cancelled round
    // above showed none.
    EXPECT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_settings.m_UpdateRate, 500u);

    m_answers.ThenAnswer([&](wxDialog& sheet) {
        edit(sheet);
        EXPECT_TRUE(test::SaveScreenshot(sheet, ::test::TestArtifactPath("options.png")));
        Press(sheet, wxID_OK);
    });
    EXPECT_EQ(COptionsSheet(nullptr).DoModal(m_settings), wxID_OK);
    EXPECT_EQ(m_settings.m_HoverTime, 750u);
    EXPECT_EQ(m_settings.m_UpdateRate, 1000000u);
    EXPECT_EQ(m_settings.m_AutoApplyChanges, 1);
    // The edit never touches this option, so it must come through the sheet unchanged.
    EXPECT_EQ(m_settings.m_EnableHoverSelection, 1);
}

// Tools / Options in the main window: the views re-read the options after
// OK only.
TEST_F(OptionsSheet, TheViewsHearOfOkOnly)
{
    ::test::CTestStateDir state;
    configdb::SetRegistryCompanyKey("Veltrix");
    const std::string path = state.File("plant.mdb");
    configdbtest::WriteTemplate(path);
    // An assertion that ends the test on failure, because the main frame is dereferenced below.
    ASSERT_TRUE(test::App().InitInstance({path}));
    test::Settle();
    CMainFrame& frame = *test::App().GetMainFrame();
    struct CHints : configdoc::IDocumentView {
        void OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, configdb::CTagItem*,
                      const configdoc::CDAColVisChanged*) override
        {
            // The comparison adds 1 for an Options hint and 0 for any other, so unrelated updates
            // do not disturb the count.
            options += hint == configdoc::EUpdateHint::Options;
        }
        int options = 0;
    } hints;
    test::App().GetDocument()->AddView(&hints);
    // Cancel goes first because the count is cumulative: it must still be 0 after Cancel and 1
    // after OK.
    for (const int button : {wxID_CANCEL, wxID_OK}) {
        m_answers.ThenAnswer([button](wxDialog& sheet) { Press(sheet, button); });
        test::RunCommand(frame, ID_OPTIONS);
        // Shows that the command really opened a sheet that used up the action; otherwise the
        // Cancel round would pass even if nothing had appeared.
        EXPECT_EQ(m_answers.PendingActions(), 0u);
        EXPECT_EQ(hints.options, button == wxID_OK ? 1 : 0);
    }
    // The view is a local object registered by pointer, so it is taken out before the frame closes
    // and before it goes out of scope.
    test::App().GetDocument()->RemoveView(&hints);
    frame.Close();
    test::App().ShutDown();
}

} // namespace
} // namespace configapp
