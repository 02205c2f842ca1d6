// The shell's small helpers: machine-wide profile values and the system
// error box.
#include <gtest/gtest.h>

#include "configurator/app/CWxConfigUI.h"
#include "configurator/app/SystemError.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinError.h"

namespace configapp {
namespace {

// Checks two helpers against real surroundings: machine-wide values are written, read and removed
// in a temporary state folder, and an error box is caught by recorded answers instead of waiting
// for a person. The removals build on one another, so their order matters.
TEST(ShellHelpers, MachineProfileValues)
{
    ::test::CTestStateDir state;
    configdb::SetRegistryCompanyKey("Veltrix");
    configdb::SetProfileName(configdb::kConfiguratorProfileName);

    // The defaults differ from what is stored later, so a default coming back proves that the
    // value is absent.
    EXPECT_EQ(configdb::GetMachineProfileInt("Options", "Missing", 7), 7u);
    EXPECT_EQ(configdb::GetMachineProfileString("Options", "Missing", "none"), "none");
    ASSERT_TRUE(configdb::WriteMachineProfileInt("Options", "Count", 12));
    ASSERT_TRUE(configdb::WriteMachineProfileString("Options", "Name", "plant"));
    EXPECT_EQ(configdb::GetMachineProfileInt("Options", "Count", 0), 12u);
    EXPECT_EQ(configdb::GetMachineProfileString("Options", "Name", ""), "plant");

    // A null value removes the entry, and a null entry removes the whole section. Each row's flags
    // describe what is left after the rows before it too: Count outlives the second removal and
    // goes with the third.
    const struct {
        const char* what;
        const char* entry;
        bool countKept, nameKept;
    } removals[] = {
        {"a missing value", "Other", true, true},
        {"one value", "Name", true, false},
        {"the section", nullptr, false, false},
    };
    for (const auto& r : removals) {
        EXPECT_TRUE(configdb::WriteMachineProfileString("Options", r.entry, nullptr)) << r.what;
        EXPECT_EQ(configdb::GetMachineProfileInt("Options", "Count", 0), r.countKept ? 12u : 0u) << r.what;
        EXPECT_EQ(configdb::GetMachineProfileString("Options", "Name", "-"), r.nameKept ? "plant" : "-") << r.what;
    }
}

TEST(ShellHelpers, SystemErrorBoxAppendsTheSystemText)
{
    test::App();
    CWxConfigUI ui;
    configuiseam::IConfigUI* previous = configuiseam::SetConfigUI(&ui);
    test::CDialogAnswers answers;
    ShowSystemError("The file could not be copied. ", ERROR_ACCESS_DENIED);
    // Put back before the assertions, since a failing ASSERT leaves the test at once and the
    // global pointer would outlive the local ui.
    configuiseam::SetConfigUI(previous);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], "The file could not be copied. " + win::SystemMessageText(ERROR_ACCESS_DENIED));
}

} // namespace
} // namespace configapp
