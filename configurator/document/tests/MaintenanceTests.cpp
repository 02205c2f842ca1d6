/*
 * Drives the maintenance commands of a configurator document against database files on disk:
 * showing the connection properties, compacting the open database, and the compact/repair dialog
 * for the open database or another file. Free disk space comes from a document subclass whose
 * fields each case sets after opening, so a full disk can be played without filling one. The user
 * is played too: queued answers and a dialog callback go in, and recorded boxes and error dialogs
 * come out to be compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DocumentTestSupport.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/db/CSession.h"
#include "platform/win/WinString.h"

using configdoctest::DocumentTest;

namespace {

// A document that sees the free space its test gives.
class CSpaceDoc final : public configdoc::CVelmoraConfiguratorDoc {
public:
    // The folder is recorded before known is looked at, so a test sees which volume was asked
    // about even when the query fails. On failure freeBytes stays as it was, and the caller has to
    // go by the return value.
    bool GetVolumeFreeBytes(const std::string& folder, double& freeBytes) override
    {
        folders.push_back(folder);
        if (!known) return false;
        freeBytes = free;
        return true;
    }
    bool known = true;
    double free = 0;
    // One entry per query in call order. Comparing it with a one-element list proves the folder
    // and also that it was asked for only once.
    std::vector<std::string> folders;
};

class Maintenance : public DocumentTest {};

} // namespace

TEST_F(Maintenance, ConnectionPropertiesOfTheOpenDatabase)
{
    // Without an open database the command is disabled, and running it all the same must show
    // nothing.
    EXPECT_FALSE(m_doc.CanDBProperties());
    m_doc.OnDBProperties();
    EXPECT_TRUE(m_ui.connectionProperties.empty());

    OpenDocument(false);
    ASSERT_TRUE(m_doc.CanDBProperties());
    m_doc.OnDBProperties();
    ASSERT_EQ(m_ui.connectionProperties.size(), 1u);
    const configuiseam::CConnectionProperties& shown = m_ui.connectionProperties[0];
    EXPECT_EQ(shown.fileName, m_path);
    // A search from position 0 that returns 0 means the text starts with this prefix; what follows
    // the comma is left open.
    EXPECT_EQ(shown.provider.rfind("Velmora.SQLite.1, ", 0), 0u) << shown.provider;
    // The data source's own list: no window handle, prompt or services entry.
    std::vector<std::string> names;
    // The comparison covers the order as well, and the indexed checks below rely on it: 1 is the
    // data source, 3 the mode.
    for (const auto& property : shown.properties) names.push_back(property.first);
    EXPECT_EQ(names, (std::vector<std::string>{"Data Link File", "Data Source", "Journal Mode", "Mode", "Provider Name",
                                               "Provider Version", "SQLite Version"}));
    EXPECT_EQ(shown.properties[1].second, m_path);
    EXPECT_EQ(shown.properties[3].second, "3");
}

// The limit is the file's own size, and reaching it exactly is enough: a file of 40960 bytes
// compacts with 40960 bytes free and is refused with 40959. Free space that can't be determined
// also refuses.
TEST_F(Maintenance, CompactionNeedsTheFileSizeFreeBesideIt)
{
    const struct {
        const char* what;
        bool known;
        double extra; // free bytes beyond the file's size
        bool compacts;
        const char* reason;
    } cases[] = {
        {"as large as the free space", true, 0, true, nullptr},
        {"one byte short", true, -1, false, "Not enought free disk space to create temporary file(s). "},
        {"free space unknown", false, 0, false, "Unspecified error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_ui.boxes.clear();
        CSpaceDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(m_path)) << doc.GetLastErrorText();
        doc.known = c.known;
        // The size is read anew in each round, as an earlier compaction may have changed it.
        doc.free = double(std::filesystem::file_size(m_path)) + c.extra;
        EXPECT_EQ(doc.CompactOpenDatabase(), c.compacts);
        EXPECT_EQ(doc.folders, std::vector<std::string>{m_dir.Path()});
        // The document has to stay connected after a refusal just as after a success.
        EXPECT_TRUE(doc.GetDatabase().IsConnected());
        if (c.compacts) {
            EXPECT_TRUE(m_ui.boxes.empty());
        } else {
            ASSERT_EQ(m_ui.boxes.size(), 1u);
            EXPECT_EQ(m_ui.boxes[0].text, "Can't compact database '" + m_path + "':\n" + c.reason);
        }
    }
}

TEST_F(Maintenance, CompactRepairOfTheOpenDatabaseOrAnotherFile)
{
    const std::string other = m_dir.File("other.mdb");
    const std::string held = m_dir.File("held.mdb");
    std::filesystem::copy_file(m_path, other);
    std::filesystem::copy_file(m_path, held);
    // The temporary stream closes the file at the end of this statement, so the text is on disk
    // before a case tries to compact it.
    std::ofstream(m_dir.File("text.mdb")) << "not a database";
    db::CDataSource holder; // another program using held.mdb
    // Stays open through the whole loop, though only the case naming held.mdb is expected to fail
    // because of it.
    ASSERT_EQ(holder.Open(win::Utf8ToUtf16(held), db::DbAccess::ReadWrite), S_OK);

    const struct {
        const char* what;
        // 0 compacts the database the document has open, 1 the one named in file.
        int mode;
        std::string file;
        double extra;     // free bytes beyond 1.1 times the file's size
        int backupAnswer; // to 50080
        bool compacts;
        // Kept apart from compacts, because Yes to the shortage question goes on without a backup.
        bool backupWritten;
        const char* shown; // start of the one box or error dialog
    } cases[] = {
        {"open database with backup", 0, "", 0, 0, true, true, "Database '"},
        {"backup short, Yes", 0, "", -1, configuiseam::IDYES, true, false,
         "Not enought free disk space to create backup"},
        {"backup short, No", 0, "", -1, configuiseam::IDNO, false, false,
         "Not enought free disk space to create backup"},
        {"another closed file", 1, other, 0, 0, true, true, "Database '"},
        {"a file another program holds", 1, held, 0, 0, false, false, "can't compact"},
        {"a file that is no database", 1, m_dir.File("text.mdb"), 0, 0, false, false, ""},
        {"a missing file", 1, m_dir.File("missing.mdb"), 0, 0, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_ui.boxes.clear();
        m_ui.errorDialogs.clear();
        // Assigning replaces the queue, so an answer that one case never used can't reach the
        // next.
        m_ui.answers = {c.backupAnswer};
        CSpaceDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(m_path)) << doc.GetLastErrorText();
        const std::string path = c.mode == 0 ? m_path : c.file;
        const std::string backup = configdoc::COPCDocument::MakeBackupFileName(path);
        // The first case leaves a backup beside m_path, and the following cases for that path
        // expect none.
        std::filesystem::remove(backup);
        const bool existed = std::filesystem::exists(path);
        // file_size throws for a missing path, so the missing file counts as 0 bytes.
        const auto size = existed ? std::filesystem::file_size(path) : 0;
        // A backup asks for more room than the compaction alone: for a file of 100000 bytes about
        // 110000 are enough, and one byte less brings up the question.
        doc.free = double(size) * 1.1 + c.extra;
        // Plays the user pressing OK. It refers to the current case, so it is set again in each
        // round.
        m_ui.compactDialog = [&](configuiseam::CCompactRepairData& data) {
            EXPECT_TRUE(data.connectedUsable);
            data.mode = c.mode;
            data.file = c.file;
            data.password = "secret";
            data.backup = true;
            return true;
        };
        EXPECT_EQ(doc.OnCompactRepair(), c.compacts);
        EXPECT_TRUE(doc.GetDatabase().IsConnected());
        EXPECT_EQ(std::filesystem::exists(backup), c.backupWritten);
        // Compared with the size from before the run, since the compacted file itself may be
        // smaller now.
        if (c.backupWritten) { EXPECT_GE(std::filesystem::file_size(backup), size); }
        if (existed) { EXPECT_TRUE(std::filesystem::exists(path)); }
        std::string shown = !m_ui.boxes.empty() ? m_ui.boxes[0].text
                            : !m_ui.errorDialogs.empty()
                                ? m_ui.errorDialogs[0].message + m_ui.errorDialogs[0].recordsText
                                : std::string();
        // Going on without a backup gives two messages, the question and then the result. Every
        // other case gives exactly one.
        EXPECT_EQ(m_ui.boxes.size() + m_ui.errorDialogs.size(), c.compacts && c.extra < 0 ? 2u : 1u) << shown;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        if (c.compacts) {
            const std::string& last = m_ui.boxes.back().text;
            EXPECT_EQ(last.rfind("Database '" + path +
                                     "' has been successfuly compacted/repaired.\n\nSize before "
                                     "compacting: \t",
                                 0),
                      0u)
                << last;
        }
        // Neither success nor failure may leave a working file in the folder.
        for (const auto& name : m_dir.Entries()) {
            EXPECT_EQ(name.find("compact-"), std::string::npos) << name;
            EXPECT_EQ(name.find(".copy-"), std::string::npos) << name;
        }
    }
    // The choices are kept, the password never.
    const configdb::CSettingsOpt& settings = configdb::GetSettingsOptions();
    // These come from the last case, whose compaction failed, so the choices are stored whatever
    // the outcome.
    EXPECT_EQ(settings.m_CompactingMode, 1);
    EXPECT_EQ(settings.m_CompactDatabase, m_dir.File("missing.mdb"));
    // The held file is still whole.
    std::unique_ptr<db::CSession> session;
    ASSERT_EQ(holder.CreateSession(session), S_OK);
}

TEST(MaintenanceNames, BackupFileName)
{
    EXPECT_EQ(configdoc::COPCDocument::MakeBackupFileName("/a/plant.mdb"), "/a/plant.~db");
    // The dot in the folder name is no extension, so the new one is appended to the file name.
    EXPECT_EQ(configdoc::COPCDocument::MakeBackupFileName("/a.b/plant"), "/a.b/plant.~db");
}
