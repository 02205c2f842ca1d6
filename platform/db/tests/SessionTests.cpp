/*
 * Tests the work of a CSession: transactions, savepoints, column descriptions, renaming of tables
 * and the count of statements. The fixture keeps one read-write session on two linked tables, and
 * tests that need a second view create another session from the same data source. Much depends on
 * state: Commit and Abort need an open transaction, StartTransaction needs that there is none, and
 * a savepoint has to exist before it is released. After refusals and rollbacks the tests also look
 * at the rows or the state left behind.
 */
#include "platform/db/tests/DbTestSupport.h"

using namespace dbtest;

namespace {

class DbSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mix of types, defaults and NOT NULL in Parent feeds the column test, and the
        // reference in Child feeds the rename test.
        MakeDatabase(
            m_dir.WFile("s.db"),
            u"CREATE TABLE Parent (ID INTEGER NOT NULL DEFAULT 0 PRIMARY KEY, Name TEXT DEFAULT 'New' NOT NULL,"
            u" Ratio REAL DEFAULT 0.5, Flag BOOLEAN, At DATETIME);"
            u"CREATE TABLE Child (ID INTEGER PRIMARY KEY, ParentID INTEGER REFERENCES Parent (ID));");
        m_session = OpenSession(m_source, m_dir.WFile("s.db"), db::DbAccess::ReadWrite);
        ASSERT_TRUE(m_session);
    }
    test::CTempDir m_dir;
    db::CDataSource m_source;
    std::unique_ptr<db::CSession> m_session;
};

} // namespace

TEST_F(DbSession, LocalTransactions)
{
    EXPECT_FALSE(m_session->IsTransactionOpen());
    EXPECT_EQ(m_session->Commit(), XACT_E_NOTRANSACTION);
    EXPECT_EQ(m_session->Abort(), XACT_E_NOTRANSACTION);

    ASSERT_EQ(m_session->StartTransaction(), S_OK);
    EXPECT_TRUE(m_session->IsTransactionOpen());
    // The refused second start leaves the first transaction open, as the Abort below still undoes
    // the insert.
    EXPECT_EQ(m_session->StartTransaction(), XACT_E_XTIONEXISTS);
    ASSERT_EQ(m_session->Execute(u"INSERT INTO Parent (ID) VALUES (1)"), S_OK);
    ASSERT_EQ(m_session->Abort(), S_OK);
    EXPECT_FALSE(m_session->IsTransactionOpen());
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT count(*) FROM Parent"), 0);

    ASSERT_EQ(m_session->StartTransaction(), S_OK);
    ASSERT_EQ(m_session->Execute(u"INSERT INTO Parent (ID) VALUES (2)"), S_OK);
    // Another session sees nothing before the commit.
    std::unique_ptr<db::CSession> other;
    ASSERT_EQ(m_source.CreateSession(other), S_OK);
    // The query reads to its end and releases its rowset, so the session does not hold on to an
    // old snapshot and sees the row once it is committed.
    EXPECT_EQ(QueryInteger(*other, u"SELECT count(*) FROM Parent"), 0);
    ASSERT_EQ(m_session->Commit(), S_OK);
    EXPECT_EQ(QueryInteger(*other, u"SELECT count(*) FROM Parent"), 1);
}

TEST_F(DbSession, SavepointsUndoOnlyWhatFollowedThem)
{
    ASSERT_EQ(m_session->StartTransaction(), S_OK);
    for (int id : {1, 2, 3}) {
        ASSERT_EQ(m_session->Savepoint("row"), S_OK);
        ASSERT_EQ(m_session->Execute(u"INSERT INTO Parent (ID) VALUES (?)", {db::CDbValue::Integer(id)}), S_OK);
        // Rolling back undoes the insert of 2 but keeps the savepoint itself, so the release below
        // is needed in this round too. That leaves 1 and 3.
        if (id == 2) { ASSERT_EQ(m_session->RollbackToSavepoint("row"), S_OK); }
        ASSERT_EQ(m_session->ReleaseSavepoint("row"), S_OK);
    }
    EXPECT_TRUE(m_session->IsTransactionOpen());
    ASSERT_EQ(m_session->Commit(), S_OK);
    auto rows = Query(*m_session, u"SELECT ID FROM Parent ORDER BY ID");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], db::CDbValue::Integer(1));
    EXPECT_EQ(rows[1][0], db::CDbValue::Integer(3));

    // Names that are not plain are refused; releasing an unknown one fails.
    for (const char* name : {"", "a b", "x; DROP TABLE Parent", "r\"o"}) {
        SCOPED_TRACE(name);
        // SQL has no parameters for savepoint names, so a name becomes part of the statement text
        // and has to be checked beforehand.
        EXPECT_EQ(m_session->Savepoint(name), E_INVALIDARG);
    }
    EXPECT_TRUE(FAILED(m_session->ReleaseSavepoint("none")));
    // In SQLite a savepoint outside a transaction opens one, so this also shows that none of the
    // refused names got as far as the database.
    EXPECT_FALSE(m_session->IsTransactionOpen());
}

TEST_F(DbSession, ColumnsOfATableInOrder)
{
    std::vector<db::CDbColumnInfo> columns;
    // The table was created as "Parent"; the lookup ignores case.
    ASSERT_EQ(m_session->GetColumns(u"parent", columns), S_OK);
    // Has to stop the test on a mismatch, because the loop uses the same index for the five
    // expected entries.
    ASSERT_EQ(columns.size(), 5u);
    const struct {
        const char16_t* name;
        DBTYPE type;
        bool nullable;
        // Null means that the column has no default. Otherwise it is the SQL text as declared, so
        // the quotes of 'New' belong to it.
        const char16_t* defaultText;
    } expected[] = {
        {u"ID", DBTYPE_I4, false, u"0"},     {u"Name", DBTYPE_WSTR, false, u"'New'"},
        {u"Ratio", DBTYPE_R8, true, u"0.5"}, {u"Flag", DBTYPE_BOOL, true, nullptr},
        {u"At", DBTYPE_DATE, true, nullptr},
    };
    for (size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(columns[i].name, expected[i].name);
        EXPECT_EQ(columns[i].ordinal, i + 1);
        EXPECT_EQ(columns[i].type, expected[i].type);
        EXPECT_EQ(columns[i].nullable, expected[i].nullable);
        EXPECT_EQ(columns[i].hasDefault, expected[i].defaultText != nullptr);
        EXPECT_EQ(columns[i].defaultText, expected[i].defaultText ? expected[i].defaultText : u"");
    }
    // An unknown table is not an error. The vector still holds five columns here, so the call must
    // also empty it.
    EXPECT_EQ(m_session->GetColumns(u"NoSuchTable", columns), S_OK);
    EXPECT_TRUE(columns.empty());
}

TEST_F(DbSession, RenameTable)
{
    ASSERT_EQ(m_session->Execute(u"INSERT INTO Parent (ID) VALUES (1)"), S_OK);
    // Gives Parent's row a child, without which the delete after the rename would succeed.
    ASSERT_EQ(m_session->Execute(u"INSERT INTO Child (ID, ParentID) VALUES (1, 1)"), S_OK);
    EXPECT_EQ(m_session->RenameTable(u"Missing", u"Other"), DB_E_NOTABLE);
    // "CHILD" collides with the existing Child, since table names are compared without regard to
    // case.
    EXPECT_EQ(m_session->RenameTable(u"Parent", u"CHILD"), DB_E_DUPLICATETABLEID);
    // The blank in the new name means that it must be quoted in the SQL, as the brackets do in the
    // query below.
    ASSERT_EQ(m_session->RenameTable(u"Parent", u"Folders 1"), S_OK) << FirstError(*m_session);
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT count(*) FROM [Folders 1]"), 1);
    // The relationship follows the renamed table.
    EXPECT_EQ(m_session->Execute(u"DELETE FROM [Folders 1]"), DB_E_INTEGRITYVIOLATION);
    EXPECT_EQ(m_session->Execute(u"SELECT * FROM Parent"), DB_E_NOTABLE);
}

TEST_F(DbSession, CountsTheStatementsItsConnectionStarts)
{
    // The trigger's body has a semicolon of its own, so the script can't simply be cut at each
    // one.
    ASSERT_EQ(
        m_session->ExecuteScript(u"CREATE TABLE Log (N INTEGER);"
                                 u"CREATE TRIGGER P AFTER INSERT ON Parent BEGIN INSERT INTO Log VALUES (1); END;"),
        S_OK);
    std::unique_ptr<db::CSession> other;
    ASSERT_EQ(m_source.CreateSession(other), S_OK);
    // Setup and script have already run statements, so only differences are compared: the insert
    // and the query below make 2.
    const unsigned long before = m_session->GetStatementsStarted();
    const unsigned long otherBefore = other->GetStatementsStarted();
    ASSERT_EQ(m_session->Execute(u"INSERT INTO Parent (ID) VALUES (1)"), S_OK); // its trigger is not counted
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT count(*) FROM Log"), 1);
    EXPECT_EQ(m_session->GetStatementsStarted() - before, 2u);
    // The count belongs to one session, even though both come from the same data source.
    EXPECT_EQ(other->GetStatementsStarted(), otherBefore);
}
