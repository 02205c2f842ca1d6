/*
 * Checks how values change form: variant to variant, column default text to variant, raw database
 * value to variant, and bytes through the CISSHelper stream. Most tests run a table of inputs and
 * expected results through one function. The failure test constructs a CRecordingUI before
 * converting and then reads the boxes it recorded, without passing it to the call.
 */
#include <gtest/gtest.h>

#include "configurator/database/CISSHelper.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/ValueTypes.h"
#include "RecordingUI.h"

using namespace configdb;
using namespace configuiseam;
using configdbtest::CRecordingUI;

namespace {

CComVariant Text(const char* s)
{
    return CComVariant(s);
}

} // namespace

TEST(CoerceVariant, BooleanRuleBothWays)
{
    // True becomes 1, not the -1 by which VARIANT_TRUE is stored. In the other direction anything
    // but zero is true, including -7 and the text "12". VT_VARIANT as target leaves the value as
    // it is.
    struct Case {
        CComVariant in;
        VARTYPE target;
        CComVariant expected;
    } cases[] = {
        {CComVariant(true), VT_BSTR, Text("1")},       {CComVariant(false), VT_BSTR, Text("0")},
        {CComVariant(true), VT_I4, CComVariant(1)},    {CComVariant(5), VT_BOOL, CComVariant(true)},
        {CComVariant(-7), VT_BOOL, CComVariant(true)}, {Text("0"), VT_BOOL, CComVariant(false)},
        {Text("12"), VT_BOOL, CComVariant(true)},      {Text("12.5"), VT_R8, CComVariant(12.5)},
        {CComVariant(3), VT_VARIANT, CComVariant(3)},
    };
    for (auto& c : cases) {
        // Works on a copy, because CoerceVariant converts in place.
        CComVariant v = c.in;
        CoerceVariant(v, c.target, true);
        EXPECT_TRUE(v == c.expected) << "target " << c.target;
    }
}

TEST(CoerceVariant, FailureShowsMessage50019AndCancels)
{
    CRecordingUI ui;
    CComVariant v = Text("abc");
    EXPECT_THROW(CoerceVariant(v, VT_I4, true), CUserException);
    ASSERT_EQ(ui.boxes.size(), 1u);
    const std::string& text = ui.boxes[0].text;
    // rfind with position 0 tests for a prefix: it returns 0 only if the text begins this way.
    EXPECT_EQ(text.rfind("Can't convert VARIANT value ( abc ) from type 'VT_BSTR' to 'VT_I4':\n", 0), 0u) << text;
    // Some reason must follow the fixed first line; its wording is left open.
    EXPECT_GT(text.size(), std::string("Can't convert VARIANT value ( abc ) from type 'VT_BSTR' to 'VT_I4':\n").size());
    EXPECT_EQ(ui.boxes[0].type & MB_ICONSTOP, MB_ICONSTOP);

    CComVariant silent = Text("abc");
    // The Try form reports failure by its result alone, so the box count below stays at 1.
    EXPECT_FALSE(TryCoerceVariant(silent, VT_I4));
    EXPECT_EQ(ui.boxes.size(), 1u);
}

TEST(VarTypeName, NamesAndUndefinedCombinations)
{
    EXPECT_EQ(VarTypeName(VT_EMPTY), "VT_EMPTY");
    EXPECT_EQ(VarTypeName(VT_DECIMAL), "VT_DECIMAL");
    // 15 is a gap in the VARTYPE numbering, between VT_DECIMAL (14) and VT_I1 (16).
    EXPECT_EQ(VarTypeName(15), "Undefined type");
    EXPECT_EQ(VarTypeName(VT_LPWSTR), "VT_LPWSTR");
    EXPECT_EQ(VarTypeName(VT_CLSID), "VT_CLSID");
    EXPECT_EQ(VarTypeName(VT_ARRAY), "VT_ARRAY");
    // The array flag has a name by itself but not combined with an element type.
    EXPECT_EQ(VarTypeName(VT_ARRAY | VT_UI1), "Undefined type");
    EXPECT_EQ(VarTypeName(VT_ILLEGAL), "VT_ILLEGAL");
}

TEST(EvaluateColumnDefault, LiteralFormsAndNothingElse)
{
    // Numbers stay text, so "12.5" gives a string and keeps its digits as written. Quotes of
    // either kind are stripped, a doubled quote becomes one, and yes, no and true match in any
    // case.
    struct Case {
        const char* text;
        CComVariant expected;
    } cases[] = {
        {"", CComVariant()},
        {"'NewDevice'", Text("NewDevice")},
        {"\"quoted\"", Text("quoted")},
        {"'it''s'", Text("it's")},
        {"yes", CComVariant(true)},
        {"TRUE", CComVariant(true)},
        {"No", CComVariant(false)},
        {"12.5", Text("12.5")},
        {"-1", Text("-1")},
        {"0.333333333333333", Text("0.333333333333333")},
        // Expressions are never run: a default that is SQL stays empty.
        {"(SELECT Name FROM Devices)", CComVariant()},
        {"1); DROP TABLE Devices; --", CComVariant()},
        {"randomblob(8)", CComVariant()},
    };
    for (auto& c : cases) {
        CComVariant v = EvaluateColumnDefault(c.text);
        EXPECT_TRUE(v == c.expected) << c.text;
    }
}

TEST(EvaluateColumnDefault, DateFormsGiveTheCurrentTime)
{
    // Taken before the evaluation, so the result must lie between this and a later reading. A DATE
    // counts days, which makes 1.0 / 86400 one second of tolerance.
    const DATE before = CurrentLocalDate();
    for (const char* text : {"GETDATE()", "Date()+Time()", "now()", "(julianday('now', 'localtime') - 2415018.5)"}) {
        CComVariant v = EvaluateColumnDefault(text);
        ASSERT_EQ(v.vt, VT_DATE) << text;
        EXPECT_GE(v.date, before - 1.0 / 86400);
        EXPECT_LE(v.date, CurrentLocalDate() + 1.0 / 86400);
    }
}

TEST(RawValueToVariant, BindingTypes)
{
    // NULL arrives as VT_EMPTY, not VT_NULL.
    EXPECT_EQ(RawValueToVariant(db::CDbValue::Null(), DBTYPE_I4).vt, VT_EMPTY);
    EXPECT_TRUE(RawValueToVariant(db::CDbValue::Integer(-1), DBTYPE_BOOL) == CComVariant(true));
    EXPECT_TRUE(RawValueToVariant(db::CDbValue::Integer(0), DBTYPE_BOOL) == CComVariant(false));
    EXPECT_TRUE(RawValueToVariant(db::CDbValue::Integer(42), DBTYPE_I4) == CComVariant(42));
    EXPECT_TRUE(RawValueToVariant(db::CDbValue::Integer(42), DBTYPE_R8) == CComVariant(42.0));
    EXPECT_TRUE(RawValueToVariant(db::CDbValue::Text(u"x"), DBTYPE_STR) == Text("x"));
    // Text that is no number gives an empty value here, not an exception.
    EXPECT_EQ(RawValueToVariant(db::CDbValue::Text(u"abc"), DBTYPE_I4).vt, VT_EMPTY);
    // A double holds every unsigned 32-bit value exactly, while VT_I4 ends at 2147483647.
    EXPECT_EQ(DbTypeToVarType(DBTYPE_UI4), VT_R8);
    // The BYREF flag does not affect the mapping.
    EXPECT_EQ(DbTypeToVarType(DBTYPE_STR | DBTYPE_BYREF), VT_BSTR);
    EXPECT_EQ(DbTypeToVarType(DBTYPE_IUNKNOWN), VT_ARRAY | VT_UI1);
}

TEST(CISSHelper, ReadsWhatWasWrittenInPieces)
{
    CISSHelper stream;
    const char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Starts at 99, so the 10 checked below must have been set by Write.
    ULONG written = 99;
    EXPECT_EQ(stream.Write(bytes, 10, &written), S_OK);
    EXPECT_EQ(written, 10u);
    // The refused write adds nothing: the reads below still return 10 bytes in all.
    EXPECT_EQ(stream.Write(nullptr, 1, &written), STG_E_INVALIDPOINTER);
    char out[4];
    ULONG read = 0;
    EXPECT_EQ(stream.Read(out, 4, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(stream.Read(out, 4, &read), S_OK);
    EXPECT_EQ(out[0], 4);
    // The ten bytes are read as 4, 4 and 2. A short read gives S_FALSE but still delivers its
    // bytes, and at the end the count is 0 with the same result.
    EXPECT_EQ(stream.Read(out, 4, &read), S_FALSE);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(stream.Read(out, 4, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
}
