/*
 * Tests how CDataSource opens, creates and describes a database. The fixture makes a small file
 * with a parent and a child table; the tests open it for reading or for writing and check what the
 * open switches on, what it refuses and which error record explains a refusal. Others check that
 * creation leaves an existing file alone, that a session keeps working after its data source is
 * gone, and that the property list matches the way the file was opened.
 */
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "platform/win/ComErrors.h"
#include <sqlite3.h>

#include "platform/db/CDataLink.h"
#include "platform/db/DataSourceProperties.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/testsupport/Unprivileged.h"
#include "platform/win/WinString.h"

using namespace dbtest;

namespace {

class DbDataSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reference from Child to Parent is what makes foreign key enforcement visible: with
        // it off, SQLite accepts a child without a parent.
        MakeDatabase(m_dbPath, u"CREATE TABLE Parent (ID INTEGER PRIMARY KEY);"
                               u"CREATE TABLE Child (ID INTEGER PRIMARY KEY, "
                               u"ParentID INTEGER REFERENCES Parent (ID));");
    }
    test::CTempDir m_dir;
    std::u16string m_dbPath = m_dir.WFile("config.mdb");
};

} // namespace

TEST_F(DbDataSource, ReadWriteOpenSwitchesOnWalAndForeignKeys)
{
    db::CDataSource source;
    auto session = OpenSession(source, m_dbPath, db::DbAccess::ReadWrite);
    ASSERT_TRUE(session);
    EXPECT_FALSE(source.IsReadOnly());
    EXPECT_EQ(source.GetDataSourcePath(), m_dbPath);
    EXPECT_EQ(source.GetProviderName(), u"Velmora.SQLite.1");
    EXPECT_FALSE(source.GetProviderVersion().empty());
    EXPECT_EQ(Query(*session, u"PRAGMA journal_mode")[0][0].GetText(), u"wal");
    // SQLite keeps this setting per connection and not in the file, which is why a second session
    // is tried below.
    EXPECT_EQ(QueryInteger(*session, u"PRAGMA foreign_keys"), 1);
    // Foreign keys hold on every session, not only on the first.
    std::unique_ptr<db::CSession> second;
    ASSERT_EQ(source.CreateSession(second), S_OK);
    // Parent is empty, so 42 refers to no row.
    EXPECT_EQ(second->Execute(u"INSERT INTO Child (ID, ParentID) VALUES (1, 42)"), DB_E_INTEGRITYVIOLATION);
}

TEST_F(DbDataSource, ReadOnlyOpenRefusesWrites)
{
    db::CDataSource source;
    auto session = OpenSession(source, m_dbPath, db::DbAccess::Read);
    ASSERT_TRUE(session);
    EXPECT_TRUE(source.IsReadOnly());
    EXPECT_TRUE(session->IsReadOnly());
    EXPECT_EQ(session->Execute(u"INSERT INTO Parent (ID) VALUES (1)"), DB_SEC_E_PERMISSIONDENIED);
    // An assertion, because the next line indexes the first record.
    ASSERT_FALSE(session->GetErrorRecords().empty());
    EXPECT_EQ(session->GetErrorRecords()[0].source, db::kErrorSource);
    EXPECT_EQ(QueryInteger(*session, u"SELECT count(*) FROM Parent"), 0);
}

TEST_F(DbDataSource, BadFilesGiveClearErrorRecords)
{
    std::ofstream(m_dir.File("text.mdb")) << "this is no database, it is a text file of some length";
    // Creates a file of zero bytes. SQLite itself takes such a file for a new, empty database, so
    // its refusal has to come from the database layer.
    std::ofstream(m_dir.File("empty.mdb"));
    const struct {
        const char* name;
        HRESULT hr;
        const char* says;
    } cases[] = {
        {"missing.mdb", STG_E_FILENOTFOUND, "missing.mdb"},
        {"text.mdb", STG_E_INVALIDHEADER, "not a database"},
        {"empty.mdb", STG_E_INVALIDHEADER, "empty"},
        {"", E_INVALIDARG, "no database file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db::CDataSource source;
        // The empty name tests a path that is itself empty, so it must not be joined to the
        // temporary folder.
        std::u16string path = *c.name ? m_dir.WFile(c.name) : std::u16string();
        EXPECT_EQ(source.Open(path, db::DbAccess::ReadWrite), c.hr);
        EXPECT_FALSE(source.IsOpen());
        // A failed open leaves exactly one record, and its code is the one that was returned.
        ASSERT_EQ(source.GetErrorRecords().size(), 1u);
        EXPECT_EQ(source.GetErrorRecords()[0].hrError, c.hr);
        EXPECT_NE(FirstError(source).find(c.says), std::string::npos) << FirstError(source);
    }
    // Opening for reading changes nothing, the empty file stays empty.
    EXPECT_EQ(std::filesystem::file_size(m_dir.File("empty.mdb")), 0u);
}

// Run as a user without privileges, whom the file's mode binds (root writes
// any file).
TEST_F(DbDataSource, WriteProtectedFileRefusesReadWrite)
{
    // Replaces the whole mode, so the owner keeps only the right to read.
    std::filesystem::permissions(m_dir.File("config.mdb"), std::filesystem::perms::owner_read);
    EXPECT_TRUE(test::RunUnprivileged(
        [&] {
            db::CDataSource source;
            const HRESULT readWrite = source.Open(m_dbPath, db::DbAccess::ReadWrite);
            // Uses the same source after the refused open, so a failure must leave it ready for
            // another try. It also shows that the file itself can be read by this user.
            const HRESULT read = source.Open(m_dbPath, db::DbAccess::Read);
            const bool refused = readWrite == DB_SEC_E_PERMISSIONDENIED && read == S_OK;
            if (!refused) std::fprintf(stderr, "read-write 0x%08x, read 0x%08x\n", unsigned(readWrite), unsigned(read));
            return refused;
        },
        {m_dir.Path(), m_dir.File("config.mdb")}));
}

TEST_F(DbDataSource, CreateNeverOverwrites)
{
    db::CDataSource source;
    EXPECT_EQ(source.Create(m_dbPath), STG_E_FILEALREADYEXISTS);
    auto session = OpenSession(source, m_dbPath, db::DbAccess::Read);
    ASSERT_TRUE(session);
    // Finding both Parent and Child proves that the refused Create did not replace the file with
    // an empty one.
    EXPECT_EQ(Query(*session, u"SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name").size(), 2u);
}

TEST_F(DbDataSource, SessionOutlivesItsDataSource)
{
    std::unique_ptr<db::CSession> session;
    {
        db::CDataSource source;
        // The source is destroyed at the end of this scope, so the insert below can work only if
        // the session itself keeps the connection alive.
        session = OpenSession(source, m_dbPath, db::DbAccess::ReadWrite);
    }
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Execute(u"INSERT INTO Parent (ID) VALUES (7)"), S_OK);
}

// What the connection's properties dialog lists, by name; a data link
// names its file.
TEST_F(DbDataSource, PropertiesListTheOpenDatabase)
{
    db::CDataSource source;
    // A source that has not been opened lists no properties at all, not even the provider's name.
    EXPECT_TRUE(db::GetDataSourceProperties(source).empty());
    auto session = OpenSession(source, m_dbPath, db::DbAccess::ReadWrite);
    ASSERT_TRUE(session);
    const std::string path = m_dir.File("config.mdb");
    const std::string version = win::Utf16ToUtf8(db::CDataSource::GetProviderVersion());
    using Properties = std::vector<std::pair<std::string, std::string>>;
    // The comparison fixes the order as well, which is by name. Mode is "3" for a read-write open
    // and "1" for the read-only open further down, and the link entry stays present but empty when
    // the file was opened by its path.
    EXPECT_EQ(db::GetDataSourceProperties(source), (Properties{{"Data Link File", ""},
                                                               {"Data Source", path},
                                                               {"Journal Mode", "wal"},
                                                               {"Mode", "3"},
                                                               {"Provider Name", "Velmora.SQLite.1"},
                                                               {"Provider Version", version},
                                                               {"SQLite Version", sqlite3_libversion()}}));
    // The session goes first and then the source is closed, so that the same object can be opened
    // again through a link.
    session.reset();
    source.Close();

    const std::u16string udl = m_dir.WFile("config.udl");
    ASSERT_EQ(db::CDataLink::Write(udl, m_dbPath), S_OK);
    ASSERT_EQ(source.OpenDataLink(udl, db::DbAccess::Read), S_OK) << FirstError(source);
    const Properties linked = db::GetDataSourceProperties(source);
    // Guards the fixed positions below: in the order by name, entry 0 is the link file and entry 3
    // the mode.
    ASSERT_EQ(linked.size(), 7u);
    EXPECT_EQ(linked[0], (std::pair<std::string, std::string>{"Data Link File", m_dir.File("config.udl")}));
    EXPECT_EQ(linked[3], (std::pair<std::string, std::string>{"Mode", "1"}));
}
