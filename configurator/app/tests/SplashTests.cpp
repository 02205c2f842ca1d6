// The start-up picture as a user meets it: where it comes from, how long it
// stays, and when there is none.
#include <gtest/gtest.h>

#include "configurator/app/CSplashWnd.h"
#include "configurator/app/common/LocaleTable.h"
#include "configurator/app/tests/BmpFixture.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configapp {
namespace {

// Runs the splash window on two clocks: its age comes from m_now, which the tests move by hand,
// while its timer ticks in real time. A test therefore moves m_now first and then pumps events, so
// that a tick can notice the new age. The splash is reached through static calls and at most one
// exists, so the fixture sets the clock, the switch and the profile before each test and destroys
// a splash left over after it.
class Splash : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::App();
        configdb::SetRegistryCompanyKey("Veltrix");
        configdb::SetProfileName(configdb::kConfiguratorProfileName);
        CSplashWnd::SetClock([this] { return m_now; });
        CSplashWnd::SetShowSplash(true);
        m_picture = m_state.File("picture.spl");
        // 40 by 30 pixels in 1200 bytes, one byte a pixel; a row of 40 is a multiple of four and
        // needs no padding.
        test::WriteFile(m_picture, test::Bmp({.width = 40, .height = 30, .pixelBytes = 40 * 30}));
    }
    void TearDown() override
    {
        // The splash goes before the clock does, because the clock's function reads this fixture,
        // which is about to be destroyed.
        if (CSplashWnd* splash = CSplashWnd::Current()) splash->Destroy();
        test::Settle();
        CSplashWnd::SetClock(nullptr);
    }

    static void SetMachineLocale(LCID lcid)
    {
        // The profile name is one setting for the whole process, so it is switched for this write
        // and then switched back.
        configdb::SetProfileName(kLocaleProfileName);
        configdb::WriteMachineProfileInt(kLocaleSection, kLocaleValueName, static_cast<int>(lcid));
        configdb::SetProfileName(configdb::kConfiguratorProfileName);
    }
    // Lets the splash's timer tick a few times.
    static void Ticks(int count)
    {
        // Real time, not m_now: the timer's periods plus 100 ms to spare. A count of 0 still pumps
        // events for 100 ms.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(CSplashWnd::kTimerMs * count + 100);
        test::PumpUntil([until] { return std::chrono::steady_clock::now() > until; });
    }

    // Initialised with the fixture, so the display is there before SetUp starts the application.
    const ::test::CXvfbDisplay& m_display = ::test::XvfbDisplay();
    ::test::CTestStateDir m_state;
    DWORD m_now = 1000;
    std::string m_picture;
};

TEST_F(Splash, FileNamedAfterTheProgramAndTheMachineLanguage)
{
    const std::string dir = m_state.File("app.d");
    std::filesystem::create_directory(dir);
    const std::string program = dir + "/VelmoraConfigurator";
    // A dot in a folder name does not count; an extension is replaced.
    EXPECT_EQ(CSplashWnd::GetSplashFileName(program), dir + "/VelmoraConfigurator.spl");
    EXPECT_EQ(CSplashWnd::GetSplashFileName(dir + "/Configurator.bin"), dir + "/Configurator.spl");

    // 1031 is German. The name with the language suffix is used only if that file exists, so the
    // same call gives the plain name first and the German one once the file is written.
    SetMachineLocale(1031);
    EXPECT_EQ(CSplashWnd::GetSplashFileName(program), dir + "/VelmoraConfigurator.spl") << "no German file";
    test::WriteFile(dir + "/VelmoraConfigurator_DEU.spl", test::Bmp({}));
    EXPECT_EQ(CSplashWnd::GetSplashFileName(program), dir + "/VelmoraConfigurator_DEU.spl");
    // The application's own profile does not give the language.
    SetMachineLocale(0);
    // Written under the configurator's own profile, with the German file still in place: the plain
    // name shows that this value is not consulted.
    configdb::WriteMachineProfileInt(kLocaleSection, kLocaleValueName, 1031);
    EXPECT_EQ(CSplashWnd::GetSplashFileName(program), dir + "/VelmoraConfigurator.spl");
}

TEST_F(Splash, ShowsForThreeSecondsThenCloses)
{
    ASSERT_TRUE(CSplashWnd::ShowFileSplash(nullptr, true, m_picture));
    CSplashWnd* splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->GetClientSize(), wxSize(40, 30));
    EXPECT_TRUE(splash->IsShown());
    EXPECT_FALSE(CSplashWnd::ShowFileSplash(nullptr, true, m_picture)) << "one at a time";
    EXPECT_TRUE(test::SaveScreenshot(*splash, ::test::TestArtifactPath("splash.png")));

    // Input does not close it, nor do ticks before three seconds.
    splash->Close();
    // Exactly the minimum time is not enough, even with ticks to notice it. The splash goes once
    // its age is greater, hence the single millisecond added below.
    m_now += CSplashWnd::kMinimumDisplayMs;
    Ticks(2);
    EXPECT_EQ(CSplashWnd::Current(), splash);
    m_now += 1;
    EXPECT_TRUE(test::PumpUntil([] { return CSplashWnd::Current() == nullptr; }, std::chrono::seconds(5)));
}

TEST_F(Splash, TheOemPictureShipsBesideTheProgram)
{
    const auto dib = LoadDibFromFile(OEM_SPLASH_PICTURE);
    ASSERT_TRUE(dib);
    EXPECT_EQ(GetDibWidth(*dib), 418);
    EXPECT_EQ(GetDibHeight(*dib), 316);
    EXPECT_EQ(GetDibColorCount(*dib), 256);
    ASSERT_TRUE(CSplashWnd::ShowFileSplash(nullptr, false, OEM_SPLASH_PICTURE));
    // Lets the window draw itself before the picture is taken.
    Ticks(0);
    EXPECT_TRUE(test::SaveScreenshot(*CSplashWnd::Current(), ::test::TestArtifactPath("splash-oem.png")));
}

TEST_F(Splash, StaysWhileABoxItOwnsIsOpen)
{
    ASSERT_TRUE(CSplashWnd::ShowFileSplash(nullptr, false, m_picture));
    CSplashWnd* splash = CSplashWnd::Current();
    // Already old enough to close, so from here on only the open box can keep the splash.
    m_now += CSplashWnd::kMinimumDisplayMs + 1;
    bool keptWhileOpen = false;
    // The splash destroys what it owns: the box lives on the heap.
    auto* box = new wxDialog(splash, wxID_ANY, "Start-up");
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        keptWhileOpen = CSplashWnd::Current() == splash;
        box->EndModal(wxID_OK);
    });
    // Three timer periods give the splash ticks on which it would otherwise have closed. The timer
    // also ends the modal loop, which would block the test for good.
    closer.StartOnce(3 * CSplashWnd::kTimerMs);
    box->ShowModal();
    box->Destroy();
    EXPECT_TRUE(keptWhileOpen);
    EXPECT_TRUE(test::PumpUntil([] { return CSplashWnd::Current() == nullptr; }, std::chrono::seconds(5)));
}

TEST_F(Splash, NoneForAutomationOrABadPicture)
{
    EXPECT_FALSE(CSplashWnd::SplashWantedFor({"-Embedding"}));
    EXPECT_FALSE(CSplashWnd::SplashWantedFor({"/automation"}));
    EXPECT_TRUE(CSplashWnd::SplashWantedFor({"plant.mdb"}));
    // The switch is turned on again below, so that the refusals that follow come from the pictures
    // and not from the switch.
    CSplashWnd::SetShowSplash(false);
    EXPECT_FALSE(CSplashWnd::ShowFileSplash(nullptr, true, m_picture));
    CSplashWnd::SetShowSplash(true);

    std::vector<std::uint8_t> cut = test::Bmp({});
    // Keeps the start of the file, just beyond the usual 14 and 40 bytes of headers, and loses the
    // rest.
    cut.resize(60);
    // Each entry must be refused without leaving a splash behind. The huge colour count is chosen
    // for its size: 0x40000000 entries of four bytes make 2 to the power of 32, which wraps to 0
    // in 32-bit arithmetic.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } files[] = {
        {"short", {'B', 'M', 1}},
        {"corrupt", cut},
        {"huge colour count", test::Bmp({.colorsUsed = 0x40000000})},
        {"compressed", test::Bmp({.compression = 1})},
    };
    for (const auto& f : files) {
        test::WriteFile(m_picture, f.bytes);
        EXPECT_FALSE(CSplashWnd::ShowFileSplash(nullptr, true, m_picture)) << f.what;
        EXPECT_EQ(CSplashWnd::Current(), nullptr) << f.what;
    }
    EXPECT_FALSE(CSplashWnd::ShowFileSplash(nullptr, true, m_state.File("missing.spl")));
}

} // namespace
} // namespace configapp
