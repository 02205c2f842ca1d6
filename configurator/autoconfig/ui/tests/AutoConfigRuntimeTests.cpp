// The OEM configurator's Auto Config against the real runtime: the runtime's
// DA server (a test-only host serving it under the OEM class) reads the
// stations' "AutoConfig" items from scripted controllers on port 502, and the
// command turns them into loops in the database. The controllers need port
// 502 on their own loopback addresses, so the test runs this program again
// inside a private network namespace (`unshare -rn`), where the flow runs
// under the test's Xvfb display.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "configurator/autoconfig/AutoConfigClient.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"
#include "configurator/autoconfig/ui/tests/AutoConfigDialogSupport.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/registry/CRegKey.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinModule.h"

namespace configautoui {
namespace {

using configapp::test::App;
using configapp::test::PumpUntil;
using configapp::test::Settle;

constexpr char kInNamespace[] = "VELMORA_AUTOCONFIG_PRIVATE_NETWORK";

int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A controller named name whose loops (number, type, tag) are configured:
// every holding register up to 8000 reads (0 unless set), the loop types
// from register 22 on, the tags from register 5450 on in steps of 100.
std::map<WORD, WORD> Controller(const std::string& name, const std::vector<std::tuple<int, WORD, std::string>>& loops)
{
    std::map<WORD, WORD> registers;
    for (WORD r = 0; r < 8000; ++r) registers[r] = 0;
    for (const auto& [r, value] : autoconfigtest::ControllerRegisters(name)) registers[r] = value;
    for (const auto& [loop, type, tag] : loops) {
        registers[WORD(21 + loop)] = type;
        registers[WORD(190 + 10 * loop)] = WORD(128 + 384 * loop); // process value: loop * 10 %
        const WORD at = WORD(5350 + 100 * loop);
        for (std::size_t i = 0; i < tag.size(); i += 2)
            registers[WORD(at + i / 2)] = MAKEWORD(i + 1 < tag.size() ? BYTE(tag[i + 1]) : 0, BYTE(tag[i]));
    }
    return registers;
}

// The runtime's ConfigurationUpdateRate in ms; 0 leaves the default (10000).
class AutoConfigAgainstRuntime : public ::testing::TestWithParam<DWORD> {
protected:
    // Inside the namespace: the configurator, the runtime's registration and
    // settings, the controllers.
    void Prepare()
    {
        ASSERT_EQ(RunShell("ip link set lo up"), 0);
        (void)::test::XvfbDisplay();
        m_path = m_dir.File("plant.mdb");
        m_csv = m_dir.File("corvello.csv");
        m_doc = StartOemConfigurator(m_path);
        ASSERT_NE(m_doc, nullptr);

        configdoc::SERVER_IDENT server;
        m_doc->GetDAServerIdent(server);
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + com::GuidText(server.clsid) + u"\\LocalServer32"),
                  ERROR_SUCCESS);
        const std::string program = OEM_TEST_SERVER;
        ASSERT_EQ(key.SetStringValue(nullptr, std::u16string(program.begin(), program.end())), ERROR_SUCCESS);
        if (const DWORD rate = GetParam()) {
            CRegKey settings;
            ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tesca Corvello\\VelmoraDA and VelmoraAE"),
                      ERROR_SUCCESS);
            ASSERT_EQ(RegSetValueExW(settings, u"ConfigurationUpdateRate", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&rate), sizeof rate),
                      ERROR_SUCCESS);
        }

        m_lan = std::make_unique<autoconfigtest::CFakeControllerLan>(
            std::vector<autoconfigtest::CFakeController>{
                {"127.0.0.5", Controller("ST1", {{1, 1, "FIC101"}, {3, 3, "AI3"}})},
                {"127.0.1.3", Controller("ST2", {{2, 2, "SEQ2"}})}},
            "127.0.0.1", WORD(502));
        m_doc->SetDiscoverySettings(m_lan->Settings());
    }
    void TearDown() override
    {
        if (std::getenv(kInNamespace) == nullptr) return;
        StopOemConfigurator();
    }
    LONGLONG Scalar(const std::u16string& sql)
    {
        auto rows = dbtest::Query(*m_doc->GetDatabase().GetSession(), sql, {});
        return rows.empty() || rows[0][0].IsNull() ? -1 : rows[0][0].GetInteger();
    }

    ::test::CTestStateDir m_state;
    ::test::CTempDir m_dir;
    std::string m_path;
    std::string m_csv;
    configauto::CCorvelloConfiguratorDoc* m_doc = nullptr;
    std::unique_ptr<autoconfigtest::CFakeControllerLan> m_lan;
};

TEST_P(AutoConfigAgainstRuntime, StationsAreReadThroughTheRuntime)
{
    if (std::getenv(kInNamespace) == nullptr) {
        ASSERT_EQ(RunShell("command -v unshare >/dev/null && command -v ip >/dev/null"), 0)
            << "unshare (util-linux) and ip (iproute2) are needed: scripts/install-deps";
        if (RunShell("unshare -rn true 2>/dev/null") != 0)
            GTEST_SKIP() << "the kernel refuses a private network namespace here (unshare -rn)";
        char self[4096] = {};
        ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
        const std::string log = m_dir.File("child.log");
        const int result =
            RunShell(std::string("unshare -rn env ") + kInNamespace + "=1 '" + self +
                     "' --gtest_filter=" + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                     "." + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " >'" + log + "' 2>&1");
        const std::string output = Read(log);
        EXPECT_EQ(result, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    Prepare();
    if (HasFatalFailure()) return;

    configauto::CAutoConfigOptions& options = m_doc->GetAutoConfigOptions();
    options = {};
    options.deviceIPAddresses = "127.0.0.5;127.0.1.3"; // both checked in "Select Devices"
    options.csvFileName = m_csv;
    configapp::test::CDialogAnswers answers;
    answers.messageAnswers = {wxID_YES}; // make the database active
    answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Auto Configuration ");
        Click(dialog, wxID_OK);
    });
    answers.ThenAnswer([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Select Devices");
        EXPECT_TRUE(Picture(dialog, "select-devices-runtime.png"));
        Click(dialog, wxID_OK);
    });
    configapp::CMainFrame& frame = *App().GetMainFrame();
    ASSERT_TRUE(configapp::test::IsEnabled(frame, configauto::ID_EDIT_AUTO_CONFIG));
    configapp::test::RunCommand(frame, configauto::ID_EDIT_AUTO_CONFIG);
    EXPECT_TRUE(PumpUntil([&] { return answers.PendingActions() == 0; }));
    Settle();

    ASSERT_EQ(answers.messages.size(), 1u); // only the active-database question
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE LoopNumber > 0"), 3);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'FIC101' AND LoopType = 1"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'AI3' AND LoopType = 3"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'SEQ2' AND LoopType = 2"), 1);
    const std::string csv = Read(m_csv);
    EXPECT_NE(csv.find(",ST1,"), std::string::npos);
    EXPECT_NE(csv.find(",ST2,"), std::string::npos);

    // The runtime takes up the new configuration and serves the first
    // loop's process value from its controller.
    configdoc::SERVER_IDENT server;
    m_doc->GetDAServerIdent(server);
    configauto::AutoConfigClient client;
    ASSERT_TRUE(client.Connect(server));
    const std::string item = "ST1.FIC101.Dynamic Integer.L1PI";
    std::unordered_map<std::string, CComVariant> values;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(client.AddItems({item}) && client.ReadItems(values) && values[item].vt != VT_EMPTY) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CComVariant text;
    ASSERT_EQ(VariantChangeType(&text, &values[item], 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(text.bstrVal), u"10");
}

INSTANTIATE_TEST_SUITE_P(UpdateRate, AutoConfigAgainstRuntime, ::testing::Values(DWORD(500), DWORD(0)));

} // namespace
} // namespace configautoui
