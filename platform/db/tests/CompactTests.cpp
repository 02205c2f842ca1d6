/*
 * Exercises CDataSource::Compact on a database file that is mostly free space: the fixture fills a
 * table and deletes nearly all of it, so a compaction that works has to shrink the file a lot. The
 * tests cover the shrunken file and its further use, the refusals while a session or another data
 * source is open, the optional backup, and a backup that can't be written. A session must be gone
 * before its own data source compacts. Directory listings are compared after the calls, so that a
 * leftover file fails a test.
 */
#include <algorithm>
#include <fstream>

#include "platform/db/tests/DbTestSupport.h"
#include "platform/win/ComErrors.h"

using namespace dbtest;

namespace {

class DbCompact : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 2000 rows of 500 characters make about 1 MB, and the delete keeps ten of them. SQLite
        // normally keeps the freed pages inside the file, which gives Compact something to remove.
        MakeDatabase(m_path, u"CREATE TABLE T (ID INTEGER PRIMARY KEY, Data TEXT);"
                             u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                             u" INSERT INTO T SELECT i, printf('%.500c', 'x') FROM n;"
                             u"DELETE FROM T WHERE ID > 10;");
    }
    test::CTempDir m_dir;
    // Must be declared after m_dir, because members are initialized in order of declaration and
    // this initializer calls m_dir.
    std::u16string m_path = m_dir.WFile("big.mdb");
};

} // namespace

TEST_F(DbCompact, LeavesAValidSmallerDatabaseAndNoTemporaryFile)
{
    auto before = std::filesystem::file_size(m_dir.File("big.mdb"));
    db::CDataSource source;
    ASSERT_EQ(source.Open(m_path, db::DbAccess::ReadWrite), S_OK);
    ASSERT_EQ(source.Compact(), S_OK) << FirstError(source);
    // Ten rows hold about 5 KB of the original 1 MB of text, so a quarter is a loose bound that
    // does not depend on exact page use.
    EXPECT_LT(std::filesystem::file_size(m_dir.File("big.mdb")), before / 4);
    auto entries = m_dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"big.mdb", "big.mdb-lock"})); // the lock while open

    // The data source goes on working on the compacted file.
    std::unique_ptr<db::CSession> session;
    ASSERT_EQ(source.CreateSession(session), S_OK);
    EXPECT_EQ(Query(*session, u"PRAGMA integrity_check")[0][0].GetText(), u"ok");
    // Still in write-ahead logging, so that readers don't block the writer.
    EXPECT_EQ(Query(*session, u"PRAGMA journal_mode")[0][0].GetText(), u"wal");
    EXPECT_EQ(QueryInteger(*session, u"SELECT count(*) FROM T"), 10);
    EXPECT_EQ(session->Execute(u"INSERT INTO T (ID) VALUES (11)"), S_OK);
}

TEST_F(DbCompact, RefusedWhileTheDatabaseIsInUse)
{
    // Two data sources on one file give the different refusals: "source" is open without a
    // session, while "other" also has a session of its own.
    db::CDataSource source, other;
    ASSERT_EQ(source.Open(m_path, db::DbAccess::ReadWrite), S_OK);
    auto session = OpenSession(other, m_path, db::DbAccess::ReadWrite);
    ASSERT_TRUE(session);
    EXPECT_EQ(QueryInteger(*session, u"SELECT count(*) FROM T"), 10);

    EXPECT_EQ(source.Compact(), DB_E_TABLEINUSE);
    EXPECT_NE(FirstError(source).find("another connection"), std::string::npos);
    // The file is also held by "source" here, but the caller's own open session is reported first.
    EXPECT_EQ(other.Compact(), DB_E_OBJECTOPEN);
    session.reset();
    for (const auto& name : m_dir.Entries()) EXPECT_EQ(name.find("compact"), std::string::npos) << name;
    // An open data source without a session still holds the file.
    EXPECT_EQ(other.Compact(), DB_E_TABLEINUSE);
    source.Close();
    EXPECT_EQ(other.Compact(), S_OK) << FirstError(other);

    // "other" is still open on the file, yet the reader gets the permission error and not the
    // in-use one, so access is judged first.
    db::CDataSource reader;
    ASSERT_EQ(reader.Open(m_path, db::DbAccess::Read), S_OK);
    EXPECT_EQ(reader.Compact(), DB_SEC_E_PERMISSIONDENIED);
}

TEST_F(DbCompact, BackupHoldsTheWholeDatabaseAsItWas)
{
    // The 15 bytes already at the backup path must be replaced, not appended to or taken as a
    // reason to fail.
    std::ofstream(m_dir.File("big.~db")) << "an older backup";
    db::CDataSource source;
    ASSERT_EQ(source.Open(m_path, db::DbAccess::ReadWrite), S_OK);
    {
        // The inner scope ends the session, since Compact would otherwise return DB_E_OBJECTOPEN.
        std::unique_ptr<db::CSession> writer;
        ASSERT_EQ(source.CreateSession(writer), S_OK);
        ASSERT_EQ(writer->Execute(u"INSERT INTO T (ID) VALUES (11)"), S_OK);
    }
    const auto before = std::filesystem::file_size(m_dir.File("big.mdb"));

    db::CCompactResult result;
    ASSERT_EQ(source.Compact(m_dir.WFile("big.~db"), &result), S_OK) << FirstError(source);
    EXPECT_FALSE(result.backupFailed);
    // Not an equality: the new row may still be in the write-ahead log when "before" is taken, and
    // moving it into the main file can enlarge that file.
    EXPECT_GE(result.sizeBefore, before);
    EXPECT_EQ(result.sizeAfter, std::filesystem::file_size(m_dir.File("big.mdb")));
    EXPECT_LT(result.sizeAfter, result.sizeBefore / 4);
    EXPECT_EQ(std::filesystem::file_size(m_dir.File("big.~db")), result.sizeBefore);
    source.Close();

    // The backup is a database complete in itself, with the row of the log.
    db::CDataSource backup;
    auto session = OpenSession(backup, m_dir.WFile("big.~db"), db::DbAccess::Read);
    ASSERT_TRUE(session);
    EXPECT_EQ(Query(*session, u"PRAGMA integrity_check")[0][0].GetText(), u"ok");
    EXPECT_EQ(QueryInteger(*session, u"SELECT count(*) FROM T"), 11);
    // Reset as well as closing the data source, because a session can outlive its source and would
    // keep the file open during the listing below.
    session.reset();
    backup.Close();
    auto entries = m_dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"big.mdb", "big.~db"}));
}

TEST_F(DbCompact, AFailedBackupLeavesEveryFileAsItWas)
{
    db::CDataSource source;
    ASSERT_EQ(source.Open(m_path, db::DbAccess::ReadWrite), S_OK);
    // A folder where the backup would go, and a folder that does not exist.
    std::filesystem::create_directory(m_dir.File("big.~db"));
    // Both paths go through the same open data source, so the second round also shows that a
    // failed Compact can be followed by another.
    for (const std::string& backup : {m_dir.File("big.~db"), m_dir.File("missing/big.~db")}) {
        SCOPED_TRACE(backup);
        db::CCompactResult result;
        EXPECT_EQ(source.Compact(win::Utf8ToUtf16(backup), &result), STG_E_WRITEFAULT);
        // This flag tells the caller that the backup failed and not the compaction itself.
        EXPECT_TRUE(result.backupFailed);
        EXPECT_NE(FirstError(source).find(backup), std::string::npos) << FirstError(source);
        // An unchanged size shows that the main file is not replaced once its backup has failed.
        EXPECT_EQ(std::filesystem::file_size(m_dir.File("big.mdb")), result.sizeBefore);
        auto entries = m_dir.Entries();
        std::sort(entries.begin(), entries.end());
        // "big.~db" is the folder made above. No "missing" entry appears, so Compact does not
        // create the parent folder of a backup.
        EXPECT_EQ(entries, (std::vector<std::string>{"big.mdb", "big.mdb-lock", "big.~db"}));
        EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("big.~db")));
    }
    std::unique_ptr<db::CSession> session;
    ASSERT_EQ(source.CreateSession(session), S_OK);
    EXPECT_EQ(Query(*session, u"PRAGMA journal_mode")[0][0].GetText(), u"wal");
    EXPECT_EQ(QueryInteger(*session, u"SELECT count(*) FROM T"), 10);
    EXPECT_EQ(Query(*session, u"PRAGMA integrity_check")[0][0].GetText(), u"ok");
}
