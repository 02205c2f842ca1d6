// The GUI tests' screenshots show the screen as it is when taken, not as it
// was at the first one of the process.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"

namespace configapp {
namespace {

TEST(Screenshot, EachPictureShowsTheWindowTakenNow)
{
    test::App();
    // Two windows in turn at one place, each of one colour.
    const wxColour colours[] = {wxColour(200, 30, 30), wxColour(30, 30, 200)};
    for (const wxColour& colour : colours) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Screenshot", wxPoint(60, 60), wxSize(240, 160));
        auto* panel = new wxPanel(frame);
        panel->SetBackgroundColour(colour);
        frame->Show();
        const std::string path = ::test::TestArtifactPath(
            "screenshot-" + colour.GetAsString(wxC2S_HTML_SYNTAX).Mid(1).utf8_string() + ".png");
        EXPECT_TRUE(test::SaveScreenshot(*frame, path));
        frame->Destroy();
        test::Settle();
        wxImage picture(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(picture.IsOk());
        const int x = picture.GetWidth() / 2;
        const int y = picture.GetHeight() / 2;
        EXPECT_EQ(wxColour(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y)).GetAsString(),
                  colour.GetAsString());
    }
}

} // namespace
} // namespace configapp
