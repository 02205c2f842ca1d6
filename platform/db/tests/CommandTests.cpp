/*
 * Runs statements against a small SQLite database and checks both what the call returns and what
 * the tables hold afterwards. The fixture makes the tables T and Log and opens a session; the
 * tests send text through CCommand, mostly by Run, or through CPreparedCommand, and read back on
 * the same session. Failing inserts are provoked by repeating a value of T's UNIQUE name.
 * ErrorsGiveRecords and ExecuteIsParsedStrictly also count rows, to show that no refused text ran
 * in part.
 */
#include "platform/db/tests/DbTestSupport.h"

#include "platform/db/CPreparedCommand.h"

using namespace dbtest;
using db::CDbValue;

namespace {

// GoogleTest builds the fixture anew for each test and SetUp makes its tables, so a test starts
// from empty ones and can't lean on rows of another.
class DbCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeDatabase(m_dir.WFile("c.db"),
                     u"CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT UNIQUE, Value REAL, At REAL, N INTEGER);"
                     u"CREATE TABLE Log (ID INTEGER PRIMARY KEY, Age INTEGER, Note TEXT);");
        m_session = OpenSession(m_source, m_dir.WFile("c.db"), db::DbAccess::ReadWrite);
        // A fatal failure here keeps GoogleTest from running the test body, which dereferences
        // m_session unchecked.
        ASSERT_TRUE(m_session);
    }
    // Makes a new command for each call, whose error records go with it, so the first is kept in
    // m_lastError before that. A test that needs the records themselves makes its own CCommand.
    HRESULT Run(const std::u16string& sql, std::vector<CDbValue> parameters = {}, LONG* rows = nullptr)
    {
        db::CCommand command(*m_session);
        command.SetCommandText(sql);
        command.SetParameters(std::move(parameters));
        HRESULT hr = command.Execute(rows);
        m_lastError = FirstError(command);
        return hr;
    }
    // Members are destroyed from the last to the first: the session goes before its source, and
    // the directory with the file after both.
    test::CTempDir m_dir;
    db::CDataSource m_source;
    std::unique_ptr<db::CSession> m_session;
    std::string m_lastError;
};

} // namespace

TEST_F(DbCommand, ParametersTravelAsValues)
{
    // The quotes, the semicolon and the comment mark would end or change the statement if the text
    // were pasted into it; the last character is a surrogate pair in UTF-16 and so tests the
    // encoding.
    const std::u16string name = u"O'Neil \"x\"; DROP TABLE T; -- Grüße \U0001F600";
    LONG rows = 0;
    ASSERT_EQ(Run(u"INSERT INTO T (ID, Name, Value, At, N) VALUES (?, ?, ?, ?, ?)",
                  {CDbValue::Integer(1), CDbValue::Text(name), CDbValue::Double(0.1), CDbValue::Date(45000.75),
                   CDbValue::Null()},
                  &rows),
              S_OK)
        << m_lastError;
    EXPECT_EQ(rows, 1);
    auto result = Query(*m_session, u"SELECT ID, Name, Value, At, N FROM T WHERE Name = ?", {CDbValue::Text(name)});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0][1], CDbValue::Text(name));
    EXPECT_EQ(result[0][2], CDbValue::Double(0.1));
    EXPECT_EQ(result[0][3].GetDouble(), 45000.75);
    EXPECT_TRUE(result[0][4].IsNull());
}

// Binary data travels whole both ways; zero bytes are a value, not NULL.
TEST_F(DbCommand, BinaryValuesTravelWhole)
{
    std::vector<BYTE> bytes(70000);
    // The pattern repeats after 251 bytes, which fits no power of two, so a block shifted by 256
    // or 4096 would not match: byte 256 is 5, not 0.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i % 251);
    bytes[10] = 0;
    ASSERT_EQ(Run(u"INSERT INTO Log (ID, Note) VALUES (1, ?), (2, ?), (3, NULL)",
                  {CDbValue::Blob(bytes), CDbValue::Blob({})}),
              S_OK)
        << m_lastError;
    auto result = Query(*m_session, u"SELECT Note, typeof(Note) FROM Log ORDER BY ID", {});
    ASSERT_EQ(result.size(), 3u);
    EXPECT_TRUE(result[0][0] == CDbValue::Blob(bytes));
    EXPECT_EQ(result[1][0], CDbValue::Blob({}));
    // The empty blob stays a blob although the column is declared TEXT; typeof tells it from NULL
    // and from an empty text.
    EXPECT_EQ(result[1][1], CDbValue::Text(u"blob"));
    EXPECT_TRUE(result[2][0].IsNull());
}

TEST_F(DbCommand, RowsAffected)
{
    LONG rows = 0;
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(Run(u"INSERT INTO T (ID, N) VALUES (?, 5)", {CDbValue::Integer(i)}), S_OK);
    EXPECT_EQ(Run(u"UPDATE T SET N = 6 WHERE ID > 1", {}, &rows), S_OK);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(Run(u"DELETE FROM T WHERE ID = 99", {}, &rows), S_OK);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(Run(u"  delete from T", {}, &rows), S_OK);
    EXPECT_EQ(rows, 3);
    // SQLite leaves its own change count alone here, so it would still say 3; the caller must get
    // DB_COUNTUNAVAILABLE instead.
    EXPECT_EQ(Run(u"CREATE INDEX T_N ON T (N)", {}, &rows), S_OK);
    EXPECT_EQ(rows, DB_COUNTUNAVAILABLE);
}

TEST_F(DbCommand, ErrorsGiveRecords)
{
    // The row the cases play against: 'A' || '' yields 'A', which UNIQUE's binary comparison takes
    // as different from 'a', while a second 'a' collides.
    ASSERT_EQ(Run(u"INSERT INTO T (ID, Name) VALUES (1, 'a')"), S_OK);
    const struct {
        const char16_t* sql;
        std::vector<CDbValue> parameters;
        HRESULT hr;
        const char* says;
    } cases[] = {
        {u"SELEC * FROM T", {}, DB_E_ERRORSINCOMMAND, "syntax error"},
        {u"SELECT * FROM Nowhere", {}, DB_E_NOTABLE, "no such table"},
        {u"INSERT INTO T (ID, Name) VALUES (2, 'A' || '')", {}, S_OK, ""},
        {u"INSERT INTO T (ID, Name) VALUES (3, 'a')", {}, DB_E_INTEGRITYVIOLATION, "UNIQUE"},
        {u"INSERT INTO T (ID) VALUES (?)", {}, DB_E_PARAMNOTOPTIONAL, "1 parameter"},
        {u"INSERT INTO T (ID) VALUES (4)", {CDbValue::Integer(1)}, DB_E_PARAMNOTOPTIONAL, "1 given"},
        {u"DELETE FROM T; DROP TABLE T", {}, DB_E_MULTIPLESTATEMENTS, "more than one"},
        {u"   ", {}, DB_E_NOCOMMAND, "no statement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.sql));
        db::CCommand command(*m_session);
        command.SetCommandText(c.sql);
        command.SetParameters(c.parameters);
        EXPECT_EQ(command.Execute(nullptr), c.hr);
        if (FAILED(c.hr)) {
            ASSERT_FALSE(command.GetErrorRecords().empty());
            EXPECT_EQ(command.GetErrorRecords()[0].hrError, c.hr);
            EXPECT_EQ(command.GetErrorRecords()[0].source, db::kErrorSource);
            EXPECT_NE(FirstError(command).find(c.says), std::string::npos) << FirstError(command);
        } else {
            EXPECT_TRUE(command.GetErrorRecords().empty());
        }
    }
    // The rows with ID 1 and 2. Had the DELETE before the semicolon run before the text was
    // refused, the count would be 0.
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT count(*) FROM T"), 2);
}

TEST_F(DbCommand, ExecuteRunsAStoredProcedure)
{
    ASSERT_EQ(m_session->CreateProcedure(u"procPurge", u"minAge, note",
                                         u"DELETE FROM Log WHERE Age >= :minAge OR Note = :note"),
              S_OK)
        << FirstError(*m_session);
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(Run(u"INSERT INTO Log (ID, Age, Note) VALUES (?, ?, ?)",
                      {CDbValue::Integer(i), CDbValue::Integer(i * 10), CDbValue::Text(i == 1 ? u"it's old" : u"new")}),
                  S_OK);
    LONG rows = 0;
    // Ages are 10 to 50. Rows 4 and 5 go by age, row 1 by its note, once '' is read as one quote;
    // the closing semicolon is allowed.
    ASSERT_EQ(Run(u"EXECUTE procPurge 40, 'it''s old';", {}, &rows), S_OK) << m_lastError;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT count(*) FROM Log"), 2);
    // The name matches without regard to case and may stand in brackets. -1e3 is below the
    // remaining ages 20 and 30, so both rows go; Note = NULL is never true and adds none.
    ASSERT_EQ(Run(u"execute [PROCPURGE] -1e3, NULL", {}, &rows), S_OK) << m_lastError;
    EXPECT_EQ(rows, 2);
}

TEST_F(DbCommand, ExecuteIsParsedStrictly)
{
    ASSERT_EQ(m_session->CreateProcedure(u"procOne", u"n", u"DELETE FROM Log WHERE Age > :n"), S_OK);
    // Age 100 is above the 1 that several bad calls pass, so one that ran in spite of its error
    // would delete this row and the count below would be 0.
    ASSERT_EQ(Run(u"INSERT INTO Log (ID, Age) VALUES (1, 100)"), S_OK);
    const struct {
        const char16_t* sql;
        HRESULT hr;
        const char* says;
    } cases[] = {
        {u"EXECUTE procNone 1", DB_E_NOTFOUND, "no stored procedure named procNone"},
        {u"EXECUTE procOne", DB_E_PARAMNOTOPTIONAL, "takes 1 argument(s), 0 given"},
        {u"EXECUTE procOne 1, 2", DB_E_PARAMNOTOPTIONAL, "2 given"},
        {u"EXECUTE procOne 1; DROP TABLE Log", DB_E_ERRORSINCOMMAND, "separated by commas"},
        {u"EXECUTE procOne abs(1)", DB_E_ERRORSINCOMMAND, "not a number"},
        {u"EXECUTE procOne 1 OR 1=1", DB_E_ERRORSINCOMMAND, "separated by commas"},
        {u"EXECUTE procOne 'unterminated", DB_E_ERRORSINCOMMAND, "not a number"},
        {u"EXECUTE procOne 99999999999999999999", DB_E_ERRORSINCOMMAND, "not a number"},
        {u"EXECUTE 1", DB_E_ERRORSINCOMMAND, "needs the name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.sql));
        EXPECT_EQ(Run(c.sql), c.hr);
        EXPECT_NE(m_lastError.find(c.says), std::string::npos) << m_lastError;
    }
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT count(*) FROM Log"), 1);

    // A procedure must compile and use exactly its parameters.
    EXPECT_EQ(m_session->CreateProcedure(u"procOne", u"n", u"DELETE FROM Log"), DB_E_ERRORSINCOMMAND);
    // This definition is sound and fails on its name alone. The one before it has the same taken
    // name but is refused for its unused parameter, so that error takes precedence.
    EXPECT_EQ(m_session->CreateProcedure(u"procOne", u"n", u"DELETE FROM Log WHERE Age > :n"), DB_E_DUPLICATETABLEID);
    EXPECT_EQ(m_session->CreateProcedure(u"procTwo", u"n", u"DELETE FROM Nowhere WHERE x = :n"), DB_E_ERRORSINCOMMAND);
    EXPECT_EQ(m_session->CreateProcedure(u"bad name", u"", u"DELETE FROM Log"), E_INVALIDARG);
}

// A statement run again with the same text (kept compiled by the
// connection) takes each run's own parameters, and a run that fails leaves
// the next one unharmed.
TEST_F(DbCommand, TheSameTextRunAgainTakesItsOwnParameters)
{
    const std::u16string insert = u"INSERT INTO T (ID, Name, N) VALUES (?, ?, ?)";
    const struct {
        LONGLONG id;
        const char16_t* name;
        HRESULT hr;
    } runs[] = {
        {1, u"a", S_OK},
        {2, u"b", S_OK},
        {3, u"a", E_FAIL},
        {4, u"d", S_OK},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.id);
        LONG rows = 0;
        const HRESULT hr =
            Run(insert, {CDbValue::Integer(run.id), CDbValue::Text(run.name), CDbValue::Integer(run.id * 10)}, &rows);
        // Only success or failure is compared, so E_FAIL in the table stands for whichever code
        // the repeated name gives.
        EXPECT_EQ(SUCCEEDED(hr), SUCCEEDED(run.hr)) << m_lastError;
        if (SUCCEEDED(run.hr)) { EXPECT_EQ(rows, 1); }
    }
    // A count of parameters that does not fit is refused, also for a kept text.
    EXPECT_EQ(Run(insert, {CDbValue::Integer(5)}), DB_E_PARAMNOTOPTIONAL);
    // Rows 1, 2 and 4: neither the repeated name nor the insert with one parameter left anything.
    // N shows that run 4 had its own 40 and not run 3's 30.
    auto result = Query(*m_session, u"SELECT ID, Name, N FROM T ORDER BY ID");
    ASSERT_EQ(result.size(), 3u);
    const struct {
        LONGLONG id;
        const char16_t* name;
    } kept[] = {{1, u"a"}, {2, u"b"}, {4, u"d"}};
    for (size_t i = 0; i < result.size(); ++i) {
        EXPECT_EQ(result[i][0].GetInteger(), kept[i].id);
        EXPECT_EQ(result[i][1].GetText(), kept[i].name);
        EXPECT_EQ(result[i][2].GetInteger(), kept[i].id * 10);
    }
    // Many texts in turn: the oldest are let go, each still runs right.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(
            Run(u"UPDATE T SET N = ? WHERE ID = " + win::Utf8ToUtf16(std::to_string(i % 20)), {CDbValue::Integer(i)}),
            S_OK);
    // The 40 runs use 20 texts twice; the one for ID 1 runs with 1 and then 21. ID 0 has no row,
    // which is still S_OK.
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT N FROM T WHERE ID = 1"), 21);
}

TEST_F(DbCommand, PreparedCommandRunsManyRowsAndKeepsGoingAfterAFailedOne)
{
    db::CPreparedCommand insert(*m_session);
    ASSERT_EQ(insert.Prepare("INSERT INTO T (ID, Name, N) VALUES (?, ?, ?)"), S_OK) << FirstError(insert);
    EXPECT_EQ(insert.GetParameterCount(), 3);
    const unsigned long before = m_session->GetStatementsStarted();
    for (int i = 1; i <= 3; ++i) {
        insert.BindInteger(1, i);
        insert.BindText(2, "Grüße " + std::to_string(i));
        if (i != 2) insert.BindInteger(3, i * 10); // unbound: NULL
        ASSERT_EQ(insert.Execute(), S_OK) << FirstError(insert);
    }
    EXPECT_EQ(m_session->GetStatementsStarted() - before, 3u);
    // A duplicate name fails with its record; the next row is written.
    insert.BindInteger(1, 4);
    insert.BindText(2, "Grüße 1");
    EXPECT_TRUE(FAILED(insert.Execute()));
    EXPECT_NE(FirstError(insert).find("UNIQUE"), std::string::npos) << FirstError(insert);
    insert.BindInteger(1, 5);
    insert.BindNull(2);
    insert.BindInteger(4, 1); // no such marker
    // The bad marker number is not checked where it is bound; it fails the next Execute, and row 5
    // is not written by this run.
    EXPECT_TRUE(FAILED(insert.Execute()));
    insert.BindInteger(1, 5);
    // The failed run leaves no error behind. With markers 2 and 3 unbound, Name and N are NULL,
    // and UNIQUE lets NULLs through.
    EXPECT_EQ(insert.Execute(), S_OK) << FirstError(insert);

    auto rows = Query(*m_session, u"SELECT ID, Name, N FROM T ORDER BY ID");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][1], CDbValue::Text(u"Grüße 1"));
    EXPECT_EQ(rows[0][2], CDbValue::Integer(10));
    EXPECT_TRUE(rows[1][2].IsNull());
    EXPECT_EQ(rows[3][0], CDbValue::Integer(5));
    EXPECT_TRUE(rows[3][1].IsNull());
}

// A shared statement goes back to the connection when its command goes: the
// next command of the same text, shared or plain, runs it with none of the
// last values still bound.
TEST_F(DbCommand, SharedPreparedStatementIsHandedOnUnbound)
{
    const char* sql = "INSERT INTO T (ID, Name, Value) VALUES (?, ?, ?)";
    {
        db::CPreparedCommand first(*m_session);
        ASSERT_EQ(first.PrepareShared(sql), S_OK) << FirstError(first);
        first.BindInteger(1, 1);
        first.BindText(2, "a");
        first.BindDouble(3, 2.5);
        ASSERT_EQ(first.Execute(), S_OK) << FirstError(first);
        first.BindDouble(3, 7); // still bound when the command goes
    }
    {
        db::CPreparedCommand second(*m_session);
        ASSERT_EQ(second.PrepareShared(sql), S_OK) << FirstError(second);
        // Marker 3 stays unbound in this command: the 7 left by the first one would turn up as
        // this row's Value.
        second.BindValue(1, CDbValue::Integer(2));
        second.BindValue(2, CDbValue::Text(u"Grüße"));
        ASSERT_EQ(second.Execute(), S_OK) << FirstError(second);
        EXPECT_EQ(second.PrepareShared("SELECT ID FROM T"), DB_E_ERRORSINCOMMAND);
    }
    ASSERT_EQ(Run(win::Utf8ToUtf16(sql), {CDbValue::Integer(3), CDbValue::Text(u"c"), CDbValue::Null()}), S_OK);

    auto rows = Query(*m_session, u"SELECT Name, Value FROM T ORDER BY ID");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], CDbValue::Double(2.5));
    EXPECT_EQ(rows[1][0], CDbValue::Text(u"Grüße"));
    EXPECT_TRUE(rows[1][1].IsNull());
    EXPECT_TRUE(rows[2][1].IsNull());
}

TEST_F(DbCommand, PreparedCommandRefusesQueriesAndSeveralStatements)
{
    db::CPreparedCommand command(*m_session);
    EXPECT_EQ(command.Prepare("SELECT ID FROM T"), DB_E_ERRORSINCOMMAND);
    EXPECT_EQ(command.Prepare("DELETE FROM T; DELETE FROM Log"), DB_E_MULTIPLESTATEMENTS);
    EXPECT_FALSE(command.IsPrepared());
    // Refused texts leave the command with nothing to run, so Execute reports DB_E_NOCOMMAND
    // instead of running a part such as the first DELETE.
    EXPECT_EQ(command.Execute(), DB_E_NOCOMMAND);
    EXPECT_TRUE(FAILED(command.Prepare("INSERT INTO Missing VALUES (?)")));
}
