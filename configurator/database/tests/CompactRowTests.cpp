// A compact row gives back every value it was made from: as read, the
// VARIANT ReadRow makes for the column; kept exactly, the VARIANT itself.
// Every kind of value sits in one row, so that finding a column walks over
// each kind before it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "configurator/database/CCompactRow.h"
#include "configurator/database/ValueTypes.h"

using namespace configdb;

namespace {

// Both get a bit pattern of their own in the value lists below; a NaN compared with == would fail
// even against itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The same type and the same bits: NaN equals NaN, 0.0 does not equal -0.0.
testing::AssertionResult Same(const VARIANT& got, const VARIANT& expected)
{
    // The type is compared before the value: the VARIANT's union may be read only through the
    // member that vt names, and an integer 7 is not the same result as a double 7.
    if (got.vt != expected.vt) return testing::AssertionFailure() << "vt " << got.vt << " for " << expected.vt;
    bool same = true;
    std::vector<BYTE> x, y;
    // The date of a VT_DATE is a double in the same union storage as dblVal, so one memcmp serves
    // both types.
    switch (got.vt) {
    case VT_R8:
    case VT_DATE: same = std::memcmp(&got.dblVal, &expected.dblVal, sizeof(double)) == 0; break;
    case VT_BSTR:
        // The lengths come first, so that memcmp has equally many bytes on both sides. Comparing
        // raw bytes also covers lone surrogates, which have no valid conversion to UTF-8.
        same = SysStringLen(got.bstrVal) == SysStringLen(expected.bstrVal) &&
               std::memcmp(got.bstrVal, expected.bstrVal, SysStringByteLen(got.bstrVal)) == 0;
        break;
    // GetByteArray refuses an array that is not one-dimensional from index 0, so an array of the
    // wrong shape fails here instead of comparing as empty.
    case VT_ARRAY | VT_UI1: same = GetByteArray(got, x) && GetByteArray(expected, y) && x == y; break;
    default: same = CComVariant(got) == CComVariant(expected);
    }
    if (same) return testing::AssertionSuccess();
    // VariantText is empty for types other than VT_BSTR; for numbers and dates the message shows
    // just that they differ, and the caller's index tells which one.
    return testing::AssertionFailure() << "value differs (" << VariantText(got) << " for " << VariantText(expected)
                                       << ")";
}

DAB_COLUMN_INFO Column(const char* name, DBTYPE type, const char* refTable = "")
{
    // The fields not set here stay as DAB_COLUMN_INFO's own initialization leaves them.
    DAB_COLUMN_INFO column;
    column.name = name;
    column.binding.wType = type;
    column.refTable = refTable;
    return column;
}

// Each kind of column ReadRow converts for.
std::vector<DAB_COLUMN_INFO> Columns()
{
    // Count and Conversion have the same type and differ in refTable. The last column has an empty
    // name, which stands for a column that the table does not read.
    return {Column("Name", DBTYPE_WSTR),    Column("Label", DBTYPE_STR),
            Column("Count", DBTYPE_I4),     Column("Conversion", DBTYPE_I4, "Conversions"),
            Column("HighEU", DBTYPE_R8),    Column("Monitor", DBTYPE_BOOL),
            Column("Changed", DBTYPE_DATE), Column("Image", DBTYPE_BYTES),
            Column("", DBTYPE_I4)};
}

std::u16string Repeated(std::u16string_view piece, size_t times)
{
    std::u16string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Texts that UTF-8 keeps (shorter or not), and those it can't: lone
// surrogates.
std::vector<std::u16string> Texts()
{
    // The list covers both outcomes of a size comparison. The three CJK characters take 6 bytes in
    // UTF-16 but 9 in UTF-8; 30,000 times the ten letters take 600,000 bytes in UTF-16 but 300,000
    // in UTF-8. The reversed pair DC00 D800 is two lone surrogates, unlike the clef, whose pair is
    // valid.
    return {u"",
            u"a",
            u"Item123456",
            u"O'Neil \u00fc\u20ac",
            u"\U0001D11E clef",
            u"\u6e29\u5ea6\u8a08",
            std::u16string(1, char16_t(0xD800)),
            std::u16string(1, char16_t(0xDC00)),
            u"a" + std::u16string(1, char16_t(0xDBFF)),
            std::u16string{char16_t(0xDC00), char16_t(0xD800)},
            Repeated(u"long text ", 30'000),
            Repeated(u"\u00e9\u6e29", 200)};
}

TEST(CompactRow, ValuesAsReadComeBackAsReadRowGivesThem)
{
    std::vector<db::CDbValue> raw = {db::CDbValue::Null()};
    // Neighbours such as -32 and -33 or 127 and 128 are tried together, so a limit placed one off
    // shows. INT32_MAX is widened before 1 is added; as an int the sum would overflow.
    for (LONGLONG integer :
         {LONGLONG(0), LONGLONG(-1), LONGLONG(1), LONGLONG(-32), LONGLONG(-33), LONGLONG(127), LONGLONG(128),
          LONGLONG(223), LONGLONG(224), LONGLONG(65536), LONGLONG(INT32_MIN), LONGLONG(INT32_MAX),
          LONGLONG(INT32_MAX) + 1, std::numeric_limits<LONGLONG>::min(), std::numeric_limits<LONGLONG>::max()})
        raw.push_back(db::CDbValue::Integer(integer));
    // 0.0 and -0.0 are both here because Same tells them apart by their sign bit; 5e-324 is the
    // smallest positive double.
    for (double number : {0.0, -0.0, 0.1, -1e300, 5e-324, kNaN, kInfinity, -kInfinity})
        raw.push_back(db::CDbValue::Double(number));
    // Automation dates count days from 30 December 1899, so 45000.25 is 06:00 of its day. -657434
    // is the first day of the year 100, the lowest date automation allows.
    for (double date : {0.0, 45000.25, -657434.0}) raw.push_back(db::CDbValue::Date(date));
    for (const std::u16string& text : Texts()) raw.push_back(db::CDbValue::Text(text));
    raw.push_back(db::CDbValue::Blob({}));
    // 70,000 bytes exceed what a 16-bit length can hold. Since 31 is odd, i * 31 runs through all
    // 256 byte values before it repeats, so bytes shifted by a few places would be noticed.
    std::vector<BYTE> large(70'000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = BYTE(i * 31);
    raw.push_back(db::CDbValue::Blob(large));
    raw.push_back(db::CDbValue::Integer(7)); // found past every other kind

    CCompactRowBuilder builder;
    builder.Add(db::CDbValue::Text(u"before")); // Clear forgets it
    builder.Clear();
    for (const db::CDbValue& value : raw) builder.Add(value);
    const CCompactRow row = builder.Build();
    ASSERT_EQ(row.GetColumnCount(), raw.size());
    // Add was given no column, so the one row is read through all nine, fitting or not: a text
    // through a date column, a blob through a number column. ColumnVariant applied to the raw
    // value sets the expected result.
    for (const DAB_COLUMN_INFO& column : Columns()) {
        SCOPED_TRACE("column " + column.name);
        for (size_t i = 0; i < raw.size(); ++i)
            EXPECT_TRUE(Same(row.GetValue(i, column), ColumnVariant(raw[i], column))) << i;
        // The index one past the last column is answered with VT_EMPTY.
        EXPECT_EQ(row.GetValue(raw.size(), column).vt, VT_EMPTY);
    }
    const std::vector<DAB_COLUMN_INFO> columns(raw.size(), Column("Name", DBTYPE_WSTR));
    // The array starts with a stale 5. ToValues has to replace the contents: appending would give
    // one element too many and shift the rest.
    CValueArray values = {CComVariant(5)};
    row.ToValues(columns.data(), columns.size(), values);
    ASSERT_EQ(values.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_TRUE(Same(values[i], ColumnVariant(raw[i], columns[i]))) << i;
}

TEST(CompactRow, KeptValuesComeBackExactly)
{
    CValueArray kept = {CComVariant(), CComVariant(true), CComVariant(false)};
    // CComVariant has no value constructor used here for VT_NULL, so vt is set directly; the type
    // owns no memory that would need care.
    kept.emplace_back().vt = VT_NULL;
    for (int integer : {0, -1, 1, 300, INT32_MIN, INT32_MAX}) kept.emplace_back(integer);
    for (double number : {0.0, -0.0, 2.5, kNaN, -kInfinity, 5e-324}) kept.emplace_back(number);
    // The doubles 0.0 and -0.0 occur above as VT_R8 too, so the type must be kept along with the
    // bits.
    for (double date : {0.0, -0.0, 45000.25}) kept.emplace_back(date, VT_DATE);
    for (const std::u16string& text : Texts()) {
        CComVariant value;
        value.vt = VT_BSTR;
        // The length is passed explicitly, so the BSTR takes the units as they are, lone
        // surrogates included. From here on value owns the string.
        value.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
        kept.push_back(value);
    }
    kept.push_back(MakeByteArray({}));
    kept.push_back(MakeByteArray(std::vector<BYTE>(100'000, 0xA5)));
    kept.emplace_back(7);

    CCompactRowBuilder builder;
    // An assertion, because the comparison below pairs row and kept by index, which holds only if
    // no value was refused.
    for (const CComVariant& value : kept) ASSERT_TRUE(builder.AddExact(value)) << value.vt;
    const CCompactRow row = builder.Build();
    ASSERT_EQ(row.GetColumnCount(), kept.size());
    // Unlike values added as read, kept ones are not converted for the column: a text read through
    // the DBTYPE_I4 column is still that text.
    for (const DAB_COLUMN_INFO& column : Columns()) {
        SCOPED_TRACE("column " + column.name);
        for (size_t i = 0; i < kept.size(); ++i) {
            // Bytes come back as the column reads them: none for a column
            // the table does not read.
            CComVariant expected = kept[i];
            if (column.name.empty() && expected.vt == (VT_ARRAY | VT_UI1)) expected = ColumnVariant({}, column);
            EXPECT_TRUE(Same(row.GetValue(i, column), expected)) << i;
        }
    }

    // A row of no columns is not an empty row.
    const CCompactRow none = CCompactRowBuilder().Build();
    EXPECT_FALSE(none.IsEmpty());
    EXPECT_EQ(none.GetColumnCount(), 0u);
    EXPECT_EQ(none.GetValue(0, Columns()[0]).vt, VT_EMPTY);
    // A default-constructed row, which no builder made, is the empty one.
    EXPECT_TRUE(CCompactRow().IsEmpty());
}

// More than 127 columns (the count takes two bytes), an odd number of them,
// kinds alternating.
TEST(CompactRow, WideRowsKeepEveryColumn)
{
    std::vector<db::CDbValue> raw;
    // Integers run from -40 to 260, texts from "t" to "txxxxxx", and quarters such as 2 / 4.0 =
    // 0.5 are exact in binary. The varying text lengths keep the columns from lying at a regular
    // distance.
    for (int i = 0; i < 301; ++i) {
        if (i % 3 == 0)
            raw.push_back(db::CDbValue::Integer(i - 40));
        else if (i % 3 == 1)
            raw.push_back(db::CDbValue::Text(u"t" + std::u16string(size_t(i % 7), u'x')));
        else
            raw.push_back(db::CDbValue::Double(i / 4.0));
    }
    CCompactRowBuilder builder;
    for (const db::CDbValue& value : raw) builder.Add(value);
    const CCompactRow row = builder.Build();
    ASSERT_EQ(row.GetColumnCount(), raw.size());
    // One column type serves all three kinds, so the texts and integers are converted on the way
    // out as well.
    const DAB_COLUMN_INFO column = Column("HighEU", DBTYPE_R8);
    for (size_t i = 0; i < raw.size(); ++i)
        EXPECT_TRUE(Same(row.GetValue(i, column), ColumnVariant(raw[i], column))) << i;
}

} // namespace
