/*
 * Checks conversion between VARIANTs and database values in both directions: a VARIANT becomes a
 * parameter value, and a rowset fills VARIANTs bound to its columns. The second test builds a
 * small table on disk and reads both rows into the same four VARIANTs, so replacing an earlier
 * value is covered too.
 */
#include "platform/db/DbVariant.h"
#include "platform/db/tests/DbTestSupport.h"

using namespace dbtest;
using db::CDbValue;

TEST(DbVariant, ParameterValuesFromVariants)
{
    VARIANT v;
    VariantInit(&v);
    CDbValue value;
    // VARIANT_TRUE is -1, so true is expected as Integer(-1), not 1. 4000000000 lies above the
    // largest signed 32-bit value, 2147483647, so a signed reading of ulVal would come out
    // negative and fail.
    const struct {
        VARTYPE vt;
        LONGLONG bits;
        CDbValue want;
    } cases[] = {
        {VT_EMPTY, 0, CDbValue::Null()},
        {VT_NULL, 0, CDbValue::Null()},
        {VT_BOOL, VARIANT_TRUE, CDbValue::Integer(-1)},
        {VT_I2, -5, CDbValue::Integer(-5)},
        {VT_UI4, 4000000000, CDbValue::Integer(4000000000)},
    };
    for (const auto& c : cases) {
        v.vt = c.vt;
        // Clears all eight bytes of the union first, as the member written below may be narrower
        // than the one before.
        v.llVal = 0;
        if (c.vt == VT_BOOL)
            v.boolVal = VARIANT_BOOL(c.bits);
        else if (c.vt == VT_I2)
            v.iVal = SHORT(c.bits);
        else
            v.ulVal = ULONG(c.bits);
        ASSERT_EQ(db::VariantToDbValue(v, value), S_OK) << c.vt;
        EXPECT_EQ(value, c.want) << c.vt;
    }
    v.vt = VT_DATE;
    v.date = 45000.5;
    ASSERT_EQ(db::VariantToDbValue(v, value), S_OK);
    EXPECT_EQ(value, CDbValue::Date(45000.5));
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"O'Neil");
    ASSERT_EQ(db::VariantToDbValue(v, value), S_OK);
    EXPECT_EQ(value, CDbValue::Text(u"O'Neil"));
    // Must run while vt is still VT_BSTR: that tag tells VariantClear there is a string to free.
    VariantClear(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = nullptr;
    EXPECT_EQ(db::VariantToDbValue(v, value), DISP_E_TYPEMISMATCH);
}

TEST(DbVariant, RowsReadIntoVariants)
{
    test::CTempDir dir;
    MakeDatabase(dir.WFile("v.db"), u"CREATE TABLE T (ID INTEGER, Name TEXT, Value REAL, Big INTEGER);"
                                    u"INSERT INTO T VALUES (1, 'Pump', 2.5, 5000000000), (2, NULL, NULL, NULL);");
    db::CDataSource source;
    auto session = OpenSession(source, dir.WFile("v.db"), db::DbAccess::Read);
    ASSERT_TRUE(session);
    db::CCommand command(*session);
    command.SetCommandText(u"SELECT * FROM T ORDER BY ID");
    std::unique_ptr<db::CRowset> rowset;
    ASSERT_EQ(command.Execute(rowset), S_OK);

    VARIANT values[4];
    DBSTATUS status[4];
    db::CDbBinding bindings[4];
    // Column ordinals start at 1, so values[0] takes column 1.
    for (int i = 0; i < 4; ++i) {
        VariantInit(&values[i]);
        bindings[i] = {DBORDINAL(i + 1), DBTYPE_VARIANT, &values[i], 0, &status[i]};
    }
    ASSERT_EQ(rowset->MoveNext(), S_OK);
    ASSERT_EQ(rowset->GetData(bindings, 4), S_OK);
    // ID and Big are both declared INTEGER, yet 1 arrives as VT_I4 and 5000000000, too large for
    // 32 bits, as VT_I8.
    EXPECT_EQ(values[0].vt, VT_I4);
    EXPECT_EQ(values[0].lVal, 1);
    ASSERT_EQ(values[1].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(values[1].bstrVal), u"Pump");
    EXPECT_EQ(values[2].vt, VT_R8);
    EXPECT_EQ(values[3].vt, VT_I8);

    ASSERT_EQ(rowset->MoveNext(), S_OK);
    ASSERT_EQ(rowset->GetData(bindings, 4), S_OK); // the text of row 1 is freed here
    EXPECT_EQ(values[1].vt, VT_NULL);
    EXPECT_EQ(status[1], DBSTATUS_S_ISNULL);
    for (auto& v : values) VariantClear(&v);
}
