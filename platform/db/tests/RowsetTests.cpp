/*
 * Tests how CRowset delivers column values through bindings, which pair a column ordinal with a
 * target type, a buffer and an optional status. The three rows of the fixture are picked for their
 * edge cases: an integer too large for 32 bits, NULLs, and a text in a flag column beside a name
 * too long for its buffer. MoveNext must succeed before a row can be read. GetData goes on past a
 * column that fails, so the statuses tell which values can be used.
 */
#include "platform/db/tests/DbTestSupport.h"

using namespace dbtest;

namespace {

class DbRowset : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SQLite column types are only preferences, so 'NO' stays a text in the INTEGER column,
        // while 7 in the REAL column becomes 7.0. 5000000000 is above 2147483647, the largest
        // value of a LONG.
        MakeDatabase(m_dir.WFile("r.db"),
                     u"CREATE TABLE T (ID INTEGER, Flag INTEGER, Name TEXT, Value REAL, Big INTEGER);"
                     u"INSERT INTO T VALUES (1, -1, 'Pump 1', 2.5, 5000000000);"
                     u"INSERT INTO T VALUES (2, NULL, NULL, NULL, NULL);"
                     u"INSERT INTO T VALUES (3, 'NO', 'Grüße aus Köln', 7, 1);");
        m_session = OpenSession(m_source, m_dir.WFile("r.db"), db::DbAccess::Read);
        ASSERT_TRUE(m_session);
        db::CCommand command(*m_session);
        command.SetCommandText(u"SELECT ID, Flag, Name, Value, Big FROM T ORDER BY ID");
        ASSERT_EQ(command.Execute(m_rowset), S_OK);
        ASSERT_TRUE(m_rowset);
    }

    // The initial values differ from what the rows deliver, such as 7 for a flag and 99 for a
    // status, so a buffer that was never written shows up.
    struct Row {
        LONG id = 0;
        SHORT flag = 7;
        char name[8] = "x";
        double value = -1;
        LONG big = 0;
        DBSTATUS status[5] = {99, 99, 99, 99, 99};
        ULONG nameLength = 0;
    };
    // Without statuses the bindings carry null pointers, which leaves the return code and the
    // error record as the only way to report a problem.
    HRESULT Read(Row& row, bool withStatus = true)
    {
        // Ordinals count from 1. The size is in bytes and is given only for the text; the
        // fixed-size types pass 0.
        const db::CDbBinding bindings[] = {
            {1, DBTYPE_I4, &row.id, 0, withStatus ? &row.status[0] : nullptr},
            {2, DBTYPE_BOOL, &row.flag, 0, withStatus ? &row.status[1] : nullptr},
            {3, DBTYPE_STR, row.name, sizeof row.name, withStatus ? &row.status[2] : nullptr, &row.nameLength},
            {4, DBTYPE_R8, &row.value, 0, withStatus ? &row.status[3] : nullptr},
            {5, DBTYPE_I4, &row.big, 0, withStatus ? &row.status[4] : nullptr},
        };
        return m_rowset->GetData(bindings, std::size(bindings));
    }

    // Members are destroyed in reverse order: the rowset before its session, the session before
    // the source, and the folder last.
    test::CTempDir m_dir;
    db::CDataSource m_source;
    std::unique_ptr<db::CSession> m_session;
    std::unique_ptr<db::CRowset> m_rowset;
};

} // namespace

TEST_F(DbRowset, ReadsRowsByOrdinalWithStatuses)
{
    EXPECT_EQ(m_rowset->GetColumnCount(), 5u);
    EXPECT_EQ(m_rowset->GetColumnName(3), u"Name");
    Row row;
    EXPECT_EQ(Read(row), DB_E_BADROWHANDLE); // before the first row

    ASSERT_EQ(m_rowset->MoveNext(), S_OK);
    EXPECT_EQ(Read(row), DB_E_ERRORSOCCURRED); // Big does not fit 32 bits
    EXPECT_EQ(row.id, 1);
    EXPECT_EQ(row.flag, -1);
    EXPECT_STREQ(row.name, "Pump 1");
    EXPECT_EQ(row.nameLength, 6u);
    EXPECT_EQ(row.value, 2.5);
    EXPECT_EQ(row.status[0], DBSTATUS_S_OK);
    EXPECT_EQ(row.status[4], DBSTATUS_E_DATAOVERFLOW);

    // A row of NULLs: each column says so in its status; no error.
    ASSERT_EQ(m_rowset->MoveNext(), S_OK);
    // Clears the values of the first row, so that the statuses checked below can come only from
    // this read.
    row = Row();
    // Leaves out ID, which is 2 in this row; the other four columns are NULL.
    const db::CDbBinding nullable[] = {{2, DBTYPE_BOOL, &row.flag, 0, &row.status[1]},
                                       {3, DBTYPE_STR, row.name, sizeof row.name, &row.status[2]},
                                       {4, DBTYPE_R8, &row.value, 0, &row.status[3]},
                                       {5, DBTYPE_I4, &row.big, 0, &row.status[4]}};
    EXPECT_EQ(m_rowset->GetData(nullable, std::size(nullable)), S_OK);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(row.status[i], DBSTATUS_S_ISNULL) << i;
    // Starts as an integer, so IsNull can hold only if GetValue really stored the NULL.
    db::CDbValue value = db::CDbValue::Integer(1);
    EXPECT_EQ(m_rowset->GetValue(3, value), S_OK);
    EXPECT_TRUE(value.IsNull());
    // Without a status a NULL can't be told: the row read fails and says why.
    EXPECT_EQ(Read(row, false), DB_E_ERRORSOCCURRED);
    EXPECT_NE(FirstError(*m_rowset).find("NULL"), std::string::npos);

    // A text where a Yes/No belongs is refused, not read as false; a long
    // text is cut at a character boundary.
    ASSERT_EQ(m_rowset->MoveNext(), S_OK);
    row = Row();
    EXPECT_EQ(Read(row), DB_E_ERRORSOCCURRED);
    EXPECT_EQ(row.status[1], DBSTATUS_E_CANTCONVERTVALUE);
    // The buffer has 8 bytes: "Grüße" takes 7, as ü and ß need two each, and the terminator takes
    // the last. Truncation alone is no error; the failure above comes from the flag.
    EXPECT_EQ(row.status[2], DBSTATUS_S_TRUNCATED);
    EXPECT_STREQ(row.name, "Grüße"); // 7 bytes of UTF-8
    EXPECT_EQ(row.nameLength, 17u);  // bytes of the whole text
    EXPECT_EQ(row.value, 7.0);

    EXPECT_EQ(m_rowset->MoveNext(), DB_S_ENDOFROWSET);
    // Asking again at the end gives the same answer, so a caller may repeat the call.
    EXPECT_EQ(m_rowset->MoveNext(), DB_S_ENDOFROWSET);
}

TEST_F(DbRowset, WideTextAndBadBindings)
{
    ASSERT_EQ(m_rowset->MoveNext(), S_OK);
    char16_t name[4] = {};
    DBSTATUS status = 0;
    // sizeof gives 8 bytes, which is room for three UTF-16 characters and the terminator.
    db::CDbBinding binding{3, DBTYPE_WSTR, name, sizeof name, &status};
    // This is a success code, so FAILED does not catch a truncated text; the status has to be
    // looked at.
    EXPECT_EQ(m_rowset->GetData(&binding, 1), DB_S_ERRORSOCCURRED);
    EXPECT_EQ(std::u16string(name), u"Pum");
    EXPECT_EQ(status, DBSTATUS_S_TRUNCATED);

    // In turn: an ordinal beyond the five columns, no buffer, a target type that is not supported,
    // and a single byte, too small even for the two-byte terminator.
    const db::CDbBinding bad[] = {{6, DBTYPE_I4, name, 0, &status},
                                  {1, DBTYPE_I4, nullptr, 0, &status},
                                  {1, DBTYPE_CY, name, 0, &status},
                                  {3, DBTYPE_WSTR, name, 1, &status}};
    // Passed one at a time, so that each has to fail by itself.
    for (const auto& b : bad) EXPECT_TRUE(FAILED(m_rowset->GetData(&b, 1))) << b.iOrdinal << " " << b.wType;
}
