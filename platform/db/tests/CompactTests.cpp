#include <algorithm>

#include "platform/db/tests/DbTestSupport.h"

using namespace dbtest;

namespace {

class DbCompact : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeDatabase(m_path, u"CREATE TABLE T (ID INTEGER PRIMARY KEY, Data TEXT);"
                             u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                             u" INSERT INTO T SELECT i, printf('%.500c', 'x') FROM n;"
                             u"DELETE FROM T WHERE ID > 10;");
    }
    test::CTempDir m_dir;
    std::u16string m_path = m_dir.WFile("big.mdb");
};

} // namespace

TEST_F(DbCompact, LeavesAValidSmallerDatabaseAndNoTemporaryFile)
{
    auto before = std::filesystem::file_size(m_dir.File("big.mdb"));
    db::CDataSource source;
    ASSERT_EQ(source.Open(m_path, db::DbAccess::ReadWrite), S_OK);
    ASSERT_EQ(source.Compact(), S_OK) << FirstError(source);
    EXPECT_LT(std::filesystem::file_size(m_dir.File("big.mdb")), before / 4);
    auto entries = m_dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"big.mdb", "big.mdb-lock"}));   // the lock while open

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
    db::CDataSource source, other;
    ASSERT_EQ(source.Open(m_path, db::DbAccess::ReadWrite), S_OK);
    auto session = OpenSession(other, m_path, db::DbAccess::ReadWrite);
    ASSERT_TRUE(session);
    EXPECT_EQ(QueryInteger(*session, u"SELECT count(*) FROM T"), 10);

    EXPECT_EQ(source.Compact(), DB_E_TABLEINUSE);
    EXPECT_NE(FirstError(source).find("another connection"), std::string::npos);
    EXPECT_EQ(other.Compact(), DB_E_OBJECTOPEN);
    session.reset();
    for (const auto& name : m_dir.Entries()) EXPECT_EQ(name.find("compact"), std::string::npos) << name;
    // An open data source without a session still holds the file.
    EXPECT_EQ(other.Compact(), DB_E_TABLEINUSE);
    source.Close();
    EXPECT_EQ(other.Compact(), S_OK) << FirstError(other);

    db::CDataSource reader;
    ASSERT_EQ(reader.Open(m_path, db::DbAccess::Read), S_OK);
    EXPECT_EQ(reader.Compact(), DB_SEC_E_PERMISSIONDENIED);
}
