// Jet SQL that SQLite takes silently with another meaning, next to the form
// the configuration database uses instead.
#include "configurator/database/tests/ConfigDbTestSupport.h"

using namespace configdbtest;

namespace {

// The tests set a scratch table named Jet..., which shows what SQLite does by itself, against the
// tables of the configuration database. The foreign key test compares two sessions instead.
class ConfigDbTraps : public ConfigDbTest {};

} // namespace

TEST_F(ConfigDbTraps, BitDefaultNoStoresText)
{
    // SQLite takes the bare word NO as a string. BIT gives the column numeric affinity, but text
    // that is no number is stored unchanged.
    ASSERT_EQ(
        m_session->ExecuteScript(u"CREATE TABLE Jet1 (ID INT, Flag BIT DEFAULT NO); INSERT INTO Jet1 (ID) VALUES (1);"),
        S_OK);
    EXPECT_EQ(Query(*m_session, u"SELECT Flag FROM Jet1")[0][0].GetText(), u"NO");
    // Yes/No columns here hold -1 or 0 and refuse anything else.
    ASSERT_EQ(Run(u"INSERT INTO Devices (ID, ParentID) VALUES (1, 1)"), S_OK);
    // typeof shows that the default is stored as an integer, not as text that merely looks like 0.
    EXPECT_EQ(Query(*m_session, u"SELECT typeof(Simulate), Simulate FROM Devices")[0],
              (std::vector<db::CDbValue>{db::CDbValue::Text(u"integer"), db::CDbValue::Integer(0)}));
    EXPECT_EQ(Run(u"UPDATE Devices SET Simulate = 'NO'"), DB_E_INTEGRITYVIOLATION);
}

TEST_F(ConfigDbTraps, IntIdentityPrimaryKeyLeavesNullKeys)
{
    // Only a column typed exactly INTEGER PRIMARY KEY is numbered by SQLite. INT IDENTITY(1,1) is
    // just another type name, and such a key accepts NULL in both rows.
    ASSERT_EQ(
        m_session->ExecuteScript(u"CREATE TABLE Jet2 (ID INT IDENTITY(1,1) CONSTRAINT PrimaryKey PRIMARY KEY, N TEXT);"
                                 u"INSERT INTO Jet2 (N) VALUES ('a'); INSERT INTO Jet2 (N) VALUES ('b');"),
        S_OK);
    EXPECT_EQ(Count(u"Jet2", u"ID IS NULL"), 2);
    // The auto-numbers here are assigned, and keys refuse NULL.
    ASSERT_EQ(Run(u"INSERT INTO TableIDs (TableName) VALUES ('X')"), S_OK);
    EXPECT_EQ(Count(u"TableIDs", u"ID IS NULL"), 0);
    EXPECT_EQ(Run(u"INSERT INTO Devices (ID, ParentID) VALUES (NULL, 1)"), DB_E_INTEGRITYVIOLATION);
}

TEST_F(ConfigDbTraps, IndexNamesAreGlobal)
{
    // Index names share one namespace in a database, so the second ParentID fails although it is
    // on another table.
    ASSERT_EQ(m_session->ExecuteScript(u"CREATE TABLE Jet3a (P INT); CREATE TABLE Jet3b (P INT);"
                                       u"CREATE INDEX ParentID ON Jet3a (P);"),
              S_OK);
    EXPECT_EQ(Run(u"CREATE INDEX ParentID ON Jet3b (P)"), DB_E_ERRORSINCOMMAND);
    EXPECT_NE(m_lastError.find("already exists"), std::string::npos);
    // Here each index name begins with its table's name.
    EXPECT_EQ(Count(u"sqlite_schema", u"type = 'index' AND name NOT LIKE 'sqlite%' AND tbl_name NOT LIKE 'Jet3%' "
                                      u"AND substr(name, 1, length(tbl_name) + 1) <> tbl_name || '_'"),
              0);
}

TEST_F(ConfigDbTraps, NullsAreDistinctInUniqueKeys)
{
    // The two rows are equal except that NULL never equals NULL, so UNIQUE lets both in.
    ASSERT_EQ(m_session->ExecuteScript(u"CREATE TABLE Jet4 (P INT, R INT, Name TEXT, UNIQUE (P, R, Name));"
                                       u"INSERT INTO Jet4 VALUES (1, NULL, 'a'), (1, NULL, 'a');"),
              S_OK);
    EXPECT_EQ(Count(u"Jet4"), 2);
    ASSERT_EQ(Run(u"INSERT INTO Devices (ID, ParentID, Name) VALUES (1, 1, 'D')"), S_OK);
    ASSERT_EQ(Run(u"INSERT INTO Folders (ID, ParentID, Name) VALUES (1, 1, 'a')"), S_OK);
    // Differs from the row before only in its ID, so the refusal comes from the parent and name.
    EXPECT_EQ(Run(u"INSERT INTO Folders (ID, ParentID, Name) VALUES (2, 1, 'a')"), DB_E_INTEGRITYVIOLATION);
}

TEST_F(ConfigDbTraps, TextComparesCaseSensitivelyByDefault)
{
    // The default collation compares bytes: Pump and PUMP are two unique values, and 'pump'
    // matches neither.
    ASSERT_EQ(
        m_session->ExecuteScript(u"CREATE TABLE Jet5 (Name TEXT UNIQUE); INSERT INTO Jet5 VALUES ('Pump'), ('PUMP');"),
        S_OK);
    EXPECT_EQ(Count(u"Jet5", u"Name = 'pump'"), 0);
    ASSERT_EQ(Run(u"INSERT INTO TableIDs (TableName) VALUES ('Extra')"), S_OK);
    EXPECT_EQ(Count(u"TableIDs", u"TableName = 'EXTRA'"), 1);
    EXPECT_EQ(Run(u"INSERT INTO TableIDs (TableName) VALUES ('extra')"), DB_E_INTEGRITYVIOLATION);
}

TEST_F(ConfigDbTraps, ForeignKeysHoldOnlyWhereSwitchedOn)
{
    // The switch belongs to the connection: off, an orphan goes in.
    ASSERT_EQ(Run(u"PRAGMA foreign_keys = OFF"), S_OK);
    EXPECT_EQ(Run(u"INSERT INTO Devices (ID, ParentID, Name) VALUES (1, 99, 'Orphan')"), S_OK);
    // Every session of the layer has it on.
    std::unique_ptr<db::CSession> other;
    ASSERT_EQ(m_source.CreateSession(other), S_OK);
    // Uses ID 2, so the refusal cannot come from a duplicate key; only the absent parent 99 is
    // left as the cause.
    EXPECT_EQ(other->Execute(u"INSERT INTO Devices (ID, ParentID, Name) VALUES (2, 99, 'Orphan')"),
              DB_E_INTEGRITYVIOLATION);
}
