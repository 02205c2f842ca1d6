/*
 * Checks the command that makes the edited database the one the server loads at its start: which
 * question it asks, what Yes and No leave in the registry, and what happens when the update fails.
 * The stored pair is read back twice, through the configuration class and through the reg tool in
 * a process of its own, so a value held only in memory would not pass. The table's cases share one
 * document and one registry state, and have to run in their order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "DocumentTestSupport.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/db/CDataLink.h"

using namespace configdb;
using namespace configuiseam;
using configdoctest::DocumentTest;

namespace {

// The pair as the registry holds it now.
CServerConfigurationOpt Registry()
{
    // Loads a fresh object instead of using the shared GetServerConfiguration(), whose values may
    // be older than the registry.
    CServerConfigurationOpt stored;
    stored.Load();
    return stored;
}

// Inside single quotes the shell expands nothing, so the backslashes of a registry key arrive
// unchanged. A quote in the text closes the string, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
std::string ShellQuote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A value of the runtime's pair as the reg tool shows it in a process of its
// own; none when the value is not there.
std::optional<std::string> RegQuery(const std::string& outputFile, const std::string& name)
{
    // Built from the same profile name that the tests pass to SetServerProfileName; with another
    // name the query would look at a different key.
    const std::string key = "HKLM\\Software\\Veltrix\\" + std::string(kServerProfileName) + "\\Configuration";
    // The tool's exit status follows its output.
    const std::string command = ShellQuote(REG_TOOL) + " query " + ShellQuote(key) + " /v " + ShellQuote(name) + " >" +
                                ShellQuote(outputFile) + " 2>/dev/null; echo \"exit $?\" >>" + ShellQuote(outputFile);
    // The echo runs last, so a failing reg tool doesn't make this nonzero. Its own status is read
    // from the file below.
    if (std::system(command.c_str()) != 0) return std::string("<not run>");
    std::ifstream in(outputFile);
    const std::string marker = "    REG_SZ    ";
    std::optional<std::string> value;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(marker);
        // The whole part before the marker has to match, so a longer value name isn't taken for
        // this one. With FileName, the line "    FileName    REG_SZ    /tmp/a.mdb" yields
        // /tmp/a.mdb.
        if (at != std::string::npos && line.compare(0, at, "    " + name) == 0) value = line.substr(at + marker.size());
        if (line == "exit 1") return std::nullopt;
        // Success without a matching line becomes a text that no case expects, so it can't pass
        // for a missing value.
        if (line == "exit 0") return value ? *value : std::string("<unreadable output>");
    }
    return std::string("<unreadable output>");
}

// Saves through an object of its own, leaving the shared configuration as it was, just as a write
// by another process would. A failed ASSERT here ends only this helper, not the test that called
// it.
void WriteRegistry(const std::string& file, const std::string& link)
{
    CServerConfigurationOpt other;
    other.m_strFileName = file;
    other.m_strDataLinkName = link;
    ASSERT_TRUE(other.Save());
}

} // namespace

class MakeActive : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        SetServerProfileName(kServerProfileName);
        // Values left in the shared configuration would otherwise count as the active database in
        // the next test.
        GetServerConfiguration().Empty();
    }
};

// Each case starts from what the one before left behind. Yes in the third stores m_path, so the
// fourth has nothing to ask, and the last question names m_path because the sixth stored it.
TEST_F(MakeActive, AsTheUserMeetsIt)
{
    OpenDocument(false);
    const std::string udl = m_dir.File("link.udl");
    ASSERT_EQ(db::CDataLink::Write(win::Utf8ToUtf16(udl), u"config.mdb"), S_OK);
    const std::string asked50212 = "No active database has been set. Active database is the database that the server "
                                   "will load when started.\n\nCurrently edited database is:\n'" +
                                   m_path + "'.\n\nDo you want to set edited database as active database ?";
    // Both names are shown as they were set or opened, so a database opened through a data link is
    // named by its link file.
    auto asked50213 = [&](const std::string& current, const std::string& edited) {
        return "Current active database is:\n'" + current +
               "'.\nActive database is the database that the server will load when started.\n\nCurrently edited "
               "database is:\n'" +
               edited + "'.\n\nDo you want to set edited database as active database ?";
    };
    const struct {
        const char* what;
        std::function<void()> setup;
        int answer; // 0: no question expected
        bool result;
        // Left null where no question is expected, so it may be called only when answer is
        // nonzero.
        std::function<std::string()> question;
        std::string file, link; // the registry afterwards
    } cases[] = {
        {"not connected", [&] { m_doc.CloseDatabase(); }, 0, false, nullptr, "", ""},
        {"no active database, No", [&] { ASSERT_TRUE(m_doc.OnOpenDocument(m_path)); }, IDNO, false,
         [&] { return asked50212; }, "", ""},
        {"no active database, Yes", [] {}, IDYES, true, [&] { return asked50212; }, m_path, ""},
        {"already active", [] {}, 0, true, nullptr, m_path, ""},
        // Set behind this configurator's back since the pair was read.
        {"changed by another process", [&] { WriteRegistry(m_dir.File("other.mdb"), ""); }, IDNO, false,
         [&] { return asked50213(m_dir.File("other.mdb"), m_path); }, m_dir.File("other.mdb"), ""},
        // A file database while a data link is active: that link is the active one.
        {"a data link is active", [&] { WriteRegistry("", m_dir.File("x.udl")); }, IDYES, true,
         [&] { return asked50213(m_dir.File("x.udl"), m_path); }, m_path, ""},
        {"opened through a data link", [&] { ASSERT_TRUE(m_doc.OnOpenDocument(udl)); }, IDYES, true,
         [&] { return asked50213(m_path, udl); }, "", udl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        // Cleared after the setup, so that only the boxes of MakeActive itself are counted.
        m_ui.boxes.clear();
        // Queued only when a question is due, as an unused answer would be taken by the next case.
        if (c.answer) m_ui.answers.push_back(c.answer);
        EXPECT_EQ(m_doc.MakeActive(), c.result);
        if (c.answer) {
            ASSERT_EQ(m_ui.boxes.size(), 1u);
            EXPECT_EQ(m_ui.boxes[0].text, c.question());
            EXPECT_EQ(m_ui.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
        } else {
            EXPECT_TRUE(m_ui.boxes.empty());
        }
        const CServerConfigurationOpt stored = Registry();
        EXPECT_EQ(stored.m_strFileName, c.file);
        EXPECT_EQ(stored.m_strDataLinkName, c.link);
        // The same through the reg tool: a value set empty is not there at all.
        const std::string output = m_dir.File("reg.out");
        auto shown = [](const std::string& value) { return value.empty() ? std::nullopt : std::optional(value); };
        // The output file can be shared by both queries, since each one starts by overwriting it.
        EXPECT_EQ(RegQuery(output, "FileName"), shown(c.file));
        EXPECT_EQ(RegQuery(output, "DataLinkName"), shown(c.link));
        // The command is offered only while connected and only until the edited database is the
        // active one; after No it stays available.
        EXPECT_EQ(m_doc.CanMakeActive(), m_doc.IsConnected() && !c.result);
    }
}

TEST(MakeActiveFailure, ShowsTheErrorAndKeepsTheValues)
{
    struct CUnwritableDoc final : configdoc::CVelmoraConfiguratorDoc {
        // Changes the shared configuration and then fails, like an update that stopped halfway.
        // The test can then see whether the earlier value comes back.
        bool SetAsActiveDatabase() override
        {
            GetServerConfiguration().m_strFileName = "half written";
            return false;
        }
    };
    test::CTestStateDir state;
    configdbtest::CRecordingUI ui;
    test::CTempDir dir;
    // Company and profile are both part of the registry key, so they are set before the first
    // access to it.
    SetRegistryCompanyKey("Veltrix");
    SetServerProfileName(kServerProfileName);
    const std::string path = dir.File("config.mdb");
    configdbtest::WriteTemplate(path);
    WriteRegistry("before.mdb", "");
    CUnwritableDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    ui.answers.push_back(IDYES);
    EXPECT_FALSE(doc.MakeActive());
    // The first box is the question answered with Yes, the second the error.
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text, "Can't make active. Details:\nFailed to update registry database.");
    EXPECT_EQ(ui.boxes[1].type, MB_OK | MB_ICONSTOP);
    // This value was saved through another object, so finding it here shows that the shared
    // configuration was read from the registry and that the half-written name did not stay.
    EXPECT_EQ(GetServerConfiguration().m_strFileName, "before.mdb");
}
