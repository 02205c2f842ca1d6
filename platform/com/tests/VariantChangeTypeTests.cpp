/*
 * Checks VariantChangeType, mostly through tables of source, target type, expected result code and
 * expected value. Check runs such a table, converting into an empty variant, so it sees both the
 * value on success and that nothing was stored on failure. Other tests call the function
 * themselves, for conversions in place, sources held by reference, arrays and reference counts.
 * Two codes recur: DISP_E_TYPEMISMATCH for a source with no value of the target type, and
 * DISP_E_OVERFLOW for a value the target can't hold.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

#include "platform/com/tests/AutoValueObjects.h"

namespace {

// Rows fill the fields by position, so their order matters; flags comes last with a default, and
// most rows omit it. out is not looked at when hr is a failure, and such rows give {}.
struct Case {
    CComVariant in;
    VARTYPE vt;
    HRESULT hr;
    CComVariant out;
    USHORT flags = 0;
};

void Check(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.in) + " -> vt=" + std::to_string(c.vt));
        CComVariant v;
        EXPECT_EQ(VariantChangeType(&v, &c.in, c.flags, c.vt), c.hr);
        if (SUCCEEDED(c.hr))
            EXPECT_TRUE(SameValue(v, c.out)) << Describe(v);
        else
            EXPECT_EQ(v.vt, VT_EMPTY);
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// A value halfway between two results goes to the even one: 2.5 gives 2 and 3.5 gives 4, and the
// same with a minus sign. Only exact halves do so: 2.5001 gives 3. -0.5 rounds to 0 first and so
// fits an unsigned byte.
TEST(VariantChangeType, RoundsHalfToEven)
{
    // Cy takes units of 1/10000, so 25000 is 2.5; Dec takes the digits, the number of decimals and
    // a minus flag, so Dec(35, 1, true) is -3.5. For a currency target the rounding is at the
    // fourth decimal: 0.00025 is 2.5 units and gives 2, 0.00035 is 3.5 units and gives 4.
    Check({
        {CComVariant(2.5), VT_I4, S_OK, CComVariant(2)},
        {CComVariant(3.5), VT_I4, S_OK, CComVariant(4)},
        {CComVariant(-2.5), VT_I4, S_OK, CComVariant(-2)},
        {CComVariant(-3.5), VT_I4, S_OK, CComVariant(-4)},
        {CComVariant(2.4999), VT_I4, S_OK, CComVariant(2)},
        {CComVariant(2.5001), VT_I4, S_OK, CComVariant(3)},
        {CComVariant(0.5f), VT_I2, S_OK, CComVariant(short(0))},
        {CComVariant(1.5f), VT_I2, S_OK, CComVariant(short(2))},
        {CComVariant(-0.5), VT_UI1, S_OK, CComVariant(BYTE(0))},
        {Cy(25000), VT_I4, S_OK, CComVariant(2)}, // 2.5
        {Cy(35000), VT_I4, S_OK, CComVariant(4)}, // 3.5
        {Cy(-5000), VT_I4, S_OK, CComVariant(0)}, // -0.5
        {Dec(25, 1), VT_I4, S_OK, CComVariant(2)},
        {Dec(35, 1, true), VT_I8, S_OK, CComVariant(LONGLONG(-4))},
        {Text(u"2.5"), VT_I4, S_OK, CComVariant(2)},
        {Text(u"3.5"), VT_UI2, S_OK, CComVariant((unsigned short)4)},
        {Date(1.5), VT_I4, S_OK, CComVariant(2)},
        {CComVariant(1.23456), VT_CY, S_OK, Cy(12346)},
        {Text(u"0.00025"), VT_CY, S_OK, Cy(2)},
        {Text(u"0.00035"), VT_CY, S_OK, Cy(4)},
    });
}

// Rounding comes before the range check. 2147483647.4 rounds down and fits VT_I4, while
// 2147483647.5 rounds to the even 2147483648 and overflows; -2147483648.5 rounds to -2147483648
// and fits, while -2147483648.6 does not.
TEST(VariantChangeType, RangesOfTheIntegerTypes)
{
    // The value must fit, not the bit pattern: a 16-bit -1 overflows VT_UI2 rather than becoming
    // 65535. 2 to the 63rd is one too many for VT_I8 but fits VT_UI8. NaN counts as overflow, and
    // 1e300 overflows VT_R4 rather than becoming infinity.
    Check({
        {CComVariant(255), VT_UI1, S_OK, CComVariant(BYTE(255))},
        {CComVariant(256), VT_UI1, DISP_E_OVERFLOW, {}},
        {CComVariant(-1), VT_UI1, DISP_E_OVERFLOW, {}},
        {CComVariant(-128), VT_I1, S_OK, CComVariant(char(-128))},
        {CComVariant(-129), VT_I1, DISP_E_OVERFLOW, {}},
        {CComVariant(32767), VT_I2, S_OK, CComVariant(short(32767))},
        {CComVariant(32768), VT_I2, DISP_E_OVERFLOW, {}},
        {CComVariant(65535), VT_UI2, S_OK, CComVariant((unsigned short)65535)},
        {CComVariant(short(-1)), VT_UI2, DISP_E_OVERFLOW, {}},
        {CComVariant(-1), VT_UI4, DISP_E_OVERFLOW, {}},
        {CComVariant(0x80000000u), VT_I4, DISP_E_OVERFLOW, {}},
        {CComVariant(0x80000000u), VT_INT, DISP_E_OVERFLOW, {}},
        {CComVariant(-1), VT_UINT, DISP_E_OVERFLOW, {}},
        {CComVariant(2147483647.4), VT_I4, S_OK, CComVariant(2147483647)},
        {CComVariant(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
        {CComVariant(-2147483648.5), VT_I4, S_OK, CComVariant(int(-2147483647 - 1))},
        {CComVariant(-2147483648.6), VT_I4, DISP_E_OVERFLOW, {}},
        {CComVariant(4294967295.0), VT_UI4, S_OK, CComVariant(4294967295u)},
        {CComVariant(4294967296.0), VT_UI4, DISP_E_OVERFLOW, {}},
        {CComVariant(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, {}},
        {CComVariant(9223372036854775808.0), VT_UI8, S_OK, CComVariant(ULONGLONG(1) << 63)},
        {CComVariant(LONGLONG(-1)), VT_UI8, DISP_E_OVERFLOW, {}},
        {CComVariant(ULONGLONG(0xFFFFFFFFFFFFFFFF)), VT_I8, DISP_E_OVERFLOW, {}},
        {CComVariant(kNaN), VT_I4, DISP_E_OVERFLOW, {}},
        {CComVariant(1e300), VT_R4, DISP_E_OVERFLOW, {}},
        {CComVariant(-1e300), VT_R4, DISP_E_OVERFLOW, {}},
        {CComVariant(1e300), VT_I8, DISP_E_OVERFLOW, {}},
        // A boolean converts as the 16-bit integer -1 or 0.
        {CComVariant(true), VT_I4, S_OK, CComVariant(-1)},
        {CComVariant(true), VT_R8, S_OK, CComVariant(-1.0)},
        {CComVariant(true), VT_UI2, DISP_E_OVERFLOW, {}},
        {CComVariant(false), VT_UI1, S_OK, CComVariant(BYTE(0))},
    });
}

// A currency is a 64-bit count of 1/10000, so its largest value is 922337203685477.5807 and the
// negative side reaches one unit further. A DECIMAL has a 96-bit magnitude and up to 28 decimals,
// so its largest is 79228162514264337593543950335; the fourth argument of Dec is the upper 32
// bits.
TEST(VariantChangeType, CurrencyAndDecimal)
{
    // The real 0.1 gives exactly 1 at scale 1, for a float as well as a double, not its long
    // binary expansion. Magnitudes too small for 28 decimals become zero with success, as -3e-30
    // does; too large ones such as 1e29 overflow.
    Check({
        {Text(u"922337203685477.5807"), VT_CY, S_OK, Cy(std::numeric_limits<LONGLONG>::max())},
        {Text(u"922337203685477.5808"), VT_CY, DISP_E_OVERFLOW, {}},
        {Text(u"-922337203685477.5808"), VT_CY, S_OK, Cy(std::numeric_limits<LONGLONG>::min())},
        {CComVariant(1e15), VT_CY, DISP_E_OVERFLOW, {}},
        {CComVariant(LONGLONG(922337203685478)), VT_CY, DISP_E_OVERFLOW, {}},
        {CComVariant(7), VT_CY, S_OK, Cy(70000)},
        {Cy(12345), VT_R8, S_OK, CComVariant(1.2345)},
        {Cy(-10000), VT_I1, S_OK, CComVariant(char(-1))},
        {Cy(15000), VT_DECIMAL, S_OK, Dec(15000, 4)},
        {CComVariant(0.1), VT_DECIMAL, S_OK, Dec(1, 1)},
        {CComVariant(-1234.5), VT_DECIMAL, S_OK, Dec(12345, 1, true)},
        {CComVariant(0.1f), VT_DECIMAL, S_OK, Dec(1, 1)},
        {CComVariant(1e29), VT_DECIMAL, DISP_E_OVERFLOW, {}},
        {CComVariant(-3e-30), VT_DECIMAL, S_OK, Dec(0, 28)},
        {CComVariant(-3e-251), VT_DECIMAL, S_OK, Dec(0, 28)},
        {Text(u"4e-300"), VT_DECIMAL, S_OK, Dec(0, 28)},
        {CComVariant(123), VT_DECIMAL, S_OK, Dec(123, 0)},
        {CComVariant(LONGLONG(-5)), VT_DECIMAL, S_OK, Dec(5, 0, true)},
        {Text(u"79228162514264337593543950335"), VT_DECIMAL, S_OK, Dec(0xFFFFFFFFFFFFFFFF, 0, false, 0xFFFFFFFF)},
        {Text(u"79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, {}},
        {Text(u"0.0000000000000000000000000001"), VT_DECIMAL, S_OK, Dec(1, 28)},
        {Dec(15, 1), VT_R8, S_OK, CComVariant(1.5)},
        {Dec(15, 1), VT_CY, S_OK, Cy(15000)},
        {Dec(123456, 5), VT_CY, S_OK, Cy(12346)}, // 1.23456 rounds at the fourth place
        {Dec(0xFFFFFFFFFFFFFFFF, 0, false, 0xFFFFFFFF), VT_I8, DISP_E_OVERFLOW, {}},
    });
}

// Malformed text is a type mismatch, while well-formed text with too large a value is an overflow:
// "12abc" gives the first, and "99999999999" to VT_I4 the second. Underflow is no error: "1e-400"
// gives 0.
TEST(VariantChangeType, NumbersFromText)
{
    // The 20-digit limit of VT_UI8 must be read exactly, which a pass through double, with its 53
    // bits, could not do. The last row holds the three characters 1, null and 2: the text must be
    // taken by its length, or it would pass as 1.
    Check({
        {Text(u" 12 "), VT_I4, S_OK, CComVariant(12)},
        {Text(u"-7"), VT_I2, S_OK, CComVariant(short(-7))},
        {Text(u"+7"), VT_UI1, S_OK, CComVariant(BYTE(7))},
        {Text(u"1,000"), VT_I4, S_OK, CComVariant(1000)},
        {Text(u"1,234.5"), VT_R8, S_OK, CComVariant(1234.5)},
        {Text(u"1e3"), VT_I4, S_OK, CComVariant(1000)},
        {Text(u"-1.5E-3"), VT_R8, S_OK, CComVariant(-0.0015)},
        {Text(u".5"), VT_R8, S_OK, CComVariant(0.5)},
        {Text(u"0.1"), VT_R8, S_OK, CComVariant(0.1)},
        {Text(u"0.1"), VT_R4, S_OK, CComVariant(0.1f)},
        {Text(u"18446744073709551615"), VT_UI8, S_OK, CComVariant(ULONGLONG(0xFFFFFFFFFFFFFFFF))},
        {Text(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, {}},
        {Text(u"9223372036854775807"), VT_I8, S_OK, CComVariant(std::numeric_limits<LONGLONG>::max())},
        {Text(u"99999999999"), VT_I4, DISP_E_OVERFLOW, {}},
        {Text(u"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
        {Text(u"1e-400"), VT_R8, S_OK, CComVariant(0.0)},
        {Text(u"1e30"), VT_I8, DISP_E_OVERFLOW, {}},
        {Text(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Text(u"   "), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Text(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Text(u"1.2.3"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Text(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Text(u"-"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Text(u",5"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(CComBSTR(3, u"1\0002")), VT_I4, DISP_E_TYPEMISMATCH, {}},
    });
}

// A double is written with up to 15 significant digits and a float with up to 7, which hides the
// binary error of 0.1. A number with more digits before the point goes to exponent form:
// 1234567890123456 has 16 and gives 1.23456789012346E+15, and the float 16777216 has 8 and gives
// 1.677722E+07.
TEST(VariantChangeType, NumbersToText)
{
    // Trailing zeros after the point are dropped, so Dec(150, 2) gives 1.5 and Cy(30000) gives 3,
    // and negative zero is written without its sign.
    Check({
        {CComVariant(-42), VT_BSTR, S_OK, Text(u"-42")},
        {CComVariant(ULONGLONG(0xFFFFFFFFFFFFFFFF)), VT_BSTR, S_OK, Text(u"18446744073709551615")},
        {CComVariant(std::numeric_limits<LONGLONG>::min()), VT_BSTR, S_OK, Text(u"-9223372036854775808")},
        {CComVariant(char(-5)), VT_BSTR, S_OK, Text(u"-5")},
        {CComVariant(0.1), VT_BSTR, S_OK, Text(u"0.1")},
        {CComVariant(1.0 / 3), VT_BSTR, S_OK, Text(u"0.333333333333333")},
        {CComVariant(-2.5), VT_BSTR, S_OK, Text(u"-2.5")},
        {CComVariant(123456789012345.0), VT_BSTR, S_OK, Text(u"123456789012345")},
        {CComVariant(1234567890123456.0), VT_BSTR, S_OK, Text(u"1.23456789012346E+15")},
        {CComVariant(1e20), VT_BSTR, S_OK, Text(u"1E+20")},
        {CComVariant(1.5e-7), VT_BSTR, S_OK, Text(u"1.5E-07")},
        {CComVariant(-0.0), VT_BSTR, S_OK, Text(u"0")},
        {CComVariant(0.1f), VT_BSTR, S_OK, Text(u"0.1")},
        {CComVariant(1.0f / 3), VT_BSTR, S_OK, Text(u"0.3333333")},
        {CComVariant(16777216.0f), VT_BSTR, S_OK, Text(u"1.677722E+07")},
        {Cy(125000), VT_BSTR, S_OK, Text(u"12.5")},
        {Cy(-1), VT_BSTR, S_OK, Text(u"-0.0001")},
        {Cy(30000), VT_BSTR, S_OK, Text(u"3")},
        {Dec(150, 2), VT_BSTR, S_OK, Text(u"1.5")},
        {Dec(5, 3, true), VT_BSTR, S_OK, Text(u"-0.005")},
        {Dec(0xFFFFFFFFFFFFFFFF, 0, false, 0xFFFFFFFF), VT_BSTR, S_OK, Text(u"79228162514264337593543950335")},
        {CComVariant(), VT_BSTR, S_OK, Text(u"")},
    });
}

// A process locale with a decimal comma (a German desktop) changes neither
// the texts written nor the digits kept.
TEST(VariantChangeType, RealsIgnoreTheProcessLocale)
{
    // Copied into a string because the next setlocale call may overwrite the returned text.
    const std::string former = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing: run scripts/install-deps";
    // With a decimal comma, C functions such as printf and strtod would write -2,5 and stop
    // reading 1.5 at the point.
    Check({
        {CComVariant(-2.5), VT_BSTR, S_OK, Text(u"-2.5")},
        {CComVariant(1.5e-7), VT_BSTR, S_OK, Text(u"1.5E-07")},
        {CComVariant(1.0f / 3), VT_BSTR, S_OK, Text(u"0.3333333")},
        {CComVariant(1.5), VT_DECIMAL, S_OK, Dec(15, 1)},
        {CComVariant(1.25), VT_CY, S_OK, Cy(12500)},
        {Text(u"1.5"), VT_R8, S_OK, CComVariant(1.5)},
    });
    // The locale belongs to the whole process, so later tests would inherit it. Check uses only
    // EXPECT macros, so failed rows still reach this line.
    std::setlocale(LC_ALL, former.c_str());
}

// True is the number -1, so its text is "-1" unless VARIANT_ALPHABOOL or VARIANT_LOCALBOOL asks
// for the word. Text may hold either form when read, and the case of the word does not matter.
TEST(VariantChangeType, Booleans)
{
    // A nonzero number is true with no rounding to an integer first: 0.4, 1e-300 and Cy(1), which
    // is 0.0001, all give true.
    Check({
        {CComVariant(true), VT_BSTR, S_OK, Text(u"-1")},
        {CComVariant(false), VT_BSTR, S_OK, Text(u"0")},
        {CComVariant(true), VT_BSTR, S_OK, Text(u"True"), VARIANT_ALPHABOOL},
        {CComVariant(false), VT_BSTR, S_OK, Text(u"False"), VARIANT_ALPHABOOL},
        {CComVariant(true), VT_BSTR, S_OK, Text(u"True"), VARIANT_LOCALBOOL},
        {Text(u"True"), VT_BOOL, S_OK, CComVariant(true)},
        {Text(u" false "), VT_BOOL, S_OK, CComVariant(false)},
        {Text(u"TRUE"), VT_BOOL, S_OK, CComVariant(true)},
        {Text(u"-1"), VT_BOOL, S_OK, CComVariant(true)},
        {Text(u"0"), VT_BOOL, S_OK, CComVariant(false)},
        {Text(u"0.4"), VT_BOOL, S_OK, CComVariant(true)},
        {Text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(5), VT_BOOL, S_OK, CComVariant(true)},
        {CComVariant(0.0), VT_BOOL, S_OK, CComVariant(false)},
        {CComVariant(1e-300), VT_BOOL, S_OK, CComVariant(true)},
        {Cy(1), VT_BOOL, S_OK, CComVariant(true)},
        {Dec(0, 3), VT_BOOL, S_OK, CComVariant(false)},
        {Date(0.5), VT_BOOL, S_OK, CComVariant(true)},
        {CComVariant(), VT_BOOL, S_OK, CComVariant(false)},
    });
}

// A DATE counts days from 12/30/1899, with the time as a fraction: 36526.5 is noon on 1/1/2000.
// For negative dates the fraction still runs forward from the start of the day, so -1.25 is day
// -1, 12/29/1899, at 6:00 AM, not 6:00 PM on the day before.
TEST(VariantChangeType, Dates)
{
    // The text leaves out a zero day or a midnight time, but for 0 itself the time is written.
    // Two-digit years split: 99 is 1999 and 29 is 2029. The month comes first, and 13/1/2000 is
    // refused rather than read as 13 January. The range is -657434 to the end of day 2958465,
    // 12/31/9999; one day beyond either end overflows.
    Check({
        {Date(0), VT_BSTR, S_OK, Text(u"12:00:00 AM")},
        {Date(36526), VT_BSTR, S_OK, Text(u"1/1/2000")},
        {Date(36526.5), VT_BSTR, S_OK, Text(u"1/1/2000 12:00:00 PM")},
        {Date(36526 + 13.0 / 24 + 4.0 / 1440 + 5.0 / 86400), VT_BSTR, S_OK, Text(u"1/1/2000 1:04:05 PM")},
        {Date(0.25), VT_BSTR, S_OK, Text(u"6:00:00 AM")},
        {Date(-1.25), VT_BSTR, S_OK, Text(u"12/29/1899 6:00:00 AM")},
        {Date(2958465.99998843), VT_BSTR, S_OK, Text(u"12/31/9999 11:59:59 PM")},
        {Date(1e7), VT_BSTR, DISP_E_OVERFLOW, {}},
        {Text(u"1/1/2000"), VT_DATE, S_OK, Date(36526)},
        {Text(u"1/1/2000 12:00:00 PM"), VT_DATE, S_OK, Date(36526.5)},
        {Text(u"12/30/1899"), VT_DATE, S_OK, Date(0)},
        {Text(u"6:00 AM"), VT_DATE, S_OK, Date(0.25)},
        {Text(u"12:00:00 AM"), VT_DATE, S_OK, Date(0)},
        {Text(u"18:00"), VT_DATE, S_OK, Date(0.75)},
        {Text(u"2000-01-02 18:00:00"), VT_DATE, S_OK, Date(36527.75)},
        {Text(u"January 2, 2000"), VT_DATE, S_OK, Date(36527)},
        {Text(u"2 Jan 2000 6 PM"), VT_DATE, S_OK, Date(36527.75)},
        {Text(u"Sunday, January 2, 2000"), VT_DATE, S_OK, Date(36527)},
        {Text(u"1/1/99"), VT_DATE, S_OK, Date(36161)},
        {Text(u"1/1/29"), VT_DATE, S_OK, Date(47119)},
        {Text(u"12/29/1899 6:00 AM"), VT_DATE, S_OK, Date(-1.25)},
        {Text(u"2/29/2000"), VT_DATE, S_OK, Date(36585)},
        {Text(u"2/29/2001"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {Text(u"13/1/2000"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {Text(u"25:00"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {Text(u"13:00 PM"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {Text(u"1/1/2000 PM"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {Text(u"hello"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {Text(u""), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(36526.5), VT_DATE, S_OK, Date(36526.5)},
        {CComVariant(-657434), VT_DATE, S_OK, Date(-657434)},
        {CComVariant(-657435), VT_DATE, DISP_E_OVERFLOW, {}},
        {CComVariant(2958466), VT_DATE, DISP_E_OVERFLOW, {}},
        {Date(36526.5), VT_R8, S_OK, CComVariant(36526.5)},
        {Date(36526.5), VT_I4, S_OK, CComVariant(36526)},
        {CComVariant(true), VT_DATE, S_OK, Date(-1)},
    });
}

TEST(VariantChangeType, DateTextRoundTrips)
{
    for (double date : {0.0, 1.0, 36526.0, 36526.5, 45000.123456, -1.25, -700.75, -657434.0, 2958465.5}) {
        SCOPED_TRACE(date);
        const CComVariant value = Date(date);
        CComVariant text;
        ASSERT_EQ(VariantChangeType(&text, &value, 0, VT_BSTR), S_OK);
        CComVariant back;
        ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_DATE), S_OK) << Describe(text);
        // The text holds whole seconds, so half a second is the largest error allowed. The seconds
        // must be rounded, not cut: 0.123456 of a day is 10666.6 s, which is 0.4 s from 10667 but
        // 0.6 s from 10666.
        EXPECT_NEAR(back.date, date, 0.5 / 86400);
    }
}

TEST(VariantChangeType, EmptyNullErrorAndObjects)
{
    // This object offers the value 7 through IDispatch; noValue offers none, so its conversion
    // fails.
    CCountedValueObject object(CComVariant(7));
    CCountedValueObject noValue;
    // Empty converts as zero, or to VT_NULL. An object gives its value only when held as IDispatch
    // and without VARIANT_NOVALUEPROP; the same object held as IUnknown is a type mismatch, and so
    // is a null pointer.
    Check({
        {CComVariant(), VT_I4, S_OK, CComVariant(0)},
        {CComVariant(), VT_R8, S_OK, CComVariant(0.0)},
        {CComVariant(), VT_DATE, S_OK, Date(0)},
        {CComVariant(), VT_NULL, S_OK, Null()},
        {CComVariant(5), VT_EMPTY, S_OK, {}},
        {CComVariant(5), VT_NULL, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(42, VT_ERROR), VT_ERROR, S_OK, CComVariant(42, VT_ERROR)},
        {CComVariant(42, VT_ERROR), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(42), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(static_cast<IDispatch*>(&object)), VT_BSTR, S_OK, Text(u"7")},
        {CComVariant(static_cast<IDispatch*>(&object)), VT_R8, S_OK, CComVariant(7.0)},
        {CComVariant(static_cast<IDispatch*>(&object)), VT_I4, DISP_E_TYPEMISMATCH, {}, VARIANT_NOVALUEPROP},
        {CComVariant(static_cast<IDispatch*>(&noValue)), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(static_cast<IUnknown*>(&object)), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(static_cast<IDispatch*>(nullptr)), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(5), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
    });
    // Null has no value to convert, unlike empty, so even text and boolean targets refuse it.
    const CComVariant null = Null();
    for (VARTYPE vt : {VT_I4, VT_BSTR, VT_BOOL, VT_DATE}) {
        CComVariant v;
        EXPECT_EQ(VariantChangeType(&v, &null, 0, vt), DISP_E_TYPEMISMATCH) << vt;
    }
    // The table and its variants are gone by now, so a count above 1 would mean a conversion kept
    // a reference.
    EXPECT_EQ(object.Refs(), 1u);

    CComVariant unknown(static_cast<IUnknown*>(&object));
    CComVariant dispatch;
    ASSERT_EQ(VariantChangeType(&dispatch, &unknown, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(dispatch.pdispVal, static_cast<IDispatch*>(&object));
    // One reference each for object itself, unknown and dispatch.
    EXPECT_EQ(object.Refs(), 3u);
}

TEST(VariantChangeType, BadTypes)
{
    VARIANT bad;
    // Only the type is set, so it must be refused before the value is read.
    bad.vt = 15;
    CComVariant v;
    EXPECT_EQ(VariantChangeType(&v, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    CComVariant five(5);
    for (VARTYPE vt : {VARTYPE(15), VARTYPE(VT_VECTOR | VT_I4), VARTYPE(VT_BYREF | VT_I4), VARTYPE(VT_VARIANT),
                       VARTYPE(VT_LPWSTR), VARTYPE(VT_FILETIME)})
        EXPECT_EQ(VariantChangeType(&v, &five, 0, vt), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(VariantChangeType(nullptr, &five, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, InPlaceKeepsTheValueOnFailure)
{
    // Source and destination are the same variant, so the old string may be freed only after the
    // new value is known. On failure it must still be there.
    CComVariant v(Text(u"12"));
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_TRUE(SameValue(v, CComVariant(12)));
    CComVariant w(Text(u"x"));
    EXPECT_EQ(VariantChangeType(&w, &w, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(SameValue(w, Text(u"x")));
}

TEST(VariantChangeType, ByReferenceSources)
{
    LONG number = 41;
    CComBSTR text(u"5");
    DECIMAL decimal = Dec(15, 1).decVal;
    CComVariant inner(Text(u"17"));
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    static_cast<LONG*>(array->pvData)[0] = 9;

    // Plain VARIANTs that point at the locals above and own nothing. Each pointer leads to the
    // holder's variable, which for an array is its SAFEARRAY pointer.
    VARIANT refs[5];
    refs[0].vt = VT_BYREF | VT_I4;
    refs[0].plVal = &number;
    refs[1].vt = VT_BYREF | VT_BSTR;
    refs[1].pbstrVal = &text.m_str;
    refs[2].vt = VT_BYREF | VT_DECIMAL;
    refs[2].pdecVal = &decimal;
    refs[3].vt = VT_BYREF | VT_VARIANT;
    refs[3].pvarVal = &inner;
    refs[4].vt = VT_BYREF | VT_ARRAY | VT_I4;
    refs[4].pparray = &array;

    // Entry 3 is followed through inner to its text 17, and entry 1 to VT_BSTR gives a plain
    // string rather than another reference.
    const struct {
        int ref;
        VARTYPE vt;
        CComVariant out;
    } cases[] = {
        {0, VT_R8, CComVariant(41.0)}, {0, VT_I4, CComVariant(41)},  {1, VT_I2, CComVariant(short(5))},
        {1, VT_BSTR, Text(u"5")},      {2, VT_R8, CComVariant(1.5)}, {3, VT_UI1, CComVariant(BYTE(17))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        CComVariant v;
        ASSERT_EQ(VariantChangeType(&v, &refs[c.ref], 0, c.vt), S_OK);
        EXPECT_TRUE(SameValue(v, c.out)) << Describe(v);
    }
    CComVariant doubles;
    ASSERT_EQ(VariantChangeType(&doubles, &refs[4], 0, VT_ARRAY | VT_R8), S_OK);
    EXPECT_EQ(static_cast<double*>(doubles.parray->pvData)[0], 9.0);

    // The referenced values are untouched and still owned by their holders.
    EXPECT_EQ(number, 41);
    EXPECT_EQ(text, u"5");
    EXPECT_EQ(inner.vt, VT_BSTR);
    // The test still owns the array, so the conversion must have neither freed it nor left it
    // locked.
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(VariantChangeType, ArraysConvertElementByElement)
{
    const VARTYPE types[] = {VT_I1,   VT_UI1, VT_I2, VT_UI2, VT_I4,   VT_UI4,  VT_I8,   VT_UI8,     VT_INT,
                             VT_UINT, VT_R4,  VT_R8, VT_CY,  VT_DATE, VT_BSTR, VT_BOOL, VT_DECIMAL, VT_VARIANT};
    // Two elements, 5..6 by the single index -3. The values 0 and 1 fit all the listed types, so
    // they survive the way there and back, apart from the sign a boolean adds.
    const SAFEARRAYBOUND bounds[] = {{2, 5}, {1, -3}};
    CComVariant source;
    source.vt = VT_ARRAY | VT_I4;
    source.parray = SafeArrayCreate(VT_I4, 2, bounds);
    static_cast<LONG*>(source.parray->pvData)[0] = 0;
    static_cast<LONG*>(source.parray->pvData)[1] = 1;
    for (VARTYPE vt : types) {
        SCOPED_TRACE(vt);
        CComVariant converted;
        ASSERT_EQ(VariantChangeType(&converted, &source, 0, VT_ARRAY | vt), S_OK);
        ASSERT_EQ(converted.vt, VT_ARRAY | vt);
        VARTYPE elementType = VT_EMPTY;
        SafeArrayGetVartype(converted.parray, &elementType);
        EXPECT_EQ(elementType, vt);
        LONG lower = 0;
        SafeArrayGetLBound(converted.parray, 1, &lower);
        EXPECT_EQ(lower, 5);
        SafeArrayGetLBound(converted.parray, 2, &lower);
        EXPECT_EQ(lower, -3);
        CComVariant back;
        ASSERT_EQ(VariantChangeType(&back, &converted, 0, VT_ARRAY | VT_I4), S_OK);
        EXPECT_EQ(static_cast<LONG*>(back.parray->pvData)[0], 0);
        // A boolean stores true as -1, so the 1 comes back as -1.
        EXPECT_EQ(static_cast<LONG*>(back.parray->pvData)[1], vt == VT_BOOL ? -1 : 1);
    }
}

TEST(VariantChangeType, ArrayFailuresAndShapes)
{
    CComVariant strings;
    strings.vt = VT_ARRAY | VT_BSTR;
    strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    const LONG at[] = {0, 1};
    SafeArrayPutElement(strings.parray, &at[0], CComBSTR(u"1").m_str);
    SafeArrayPutElement(strings.parray, &at[1], CComBSTR(u"x").m_str);
    // The first string converts and the second does not; the call must then drop the partial
    // result and keep the 3.
    CComVariant out(3);
    EXPECT_EQ(VariantChangeType(&out, &strings, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(SameValue(out, CComVariant(3))); // destination untouched

    CComVariant big;
    big.vt = VT_ARRAY | VT_R8;
    big.parray = SafeArrayCreateVector(VT_R8, 0, 1);
    static_cast<double*>(big.parray->pvData)[0] = 1e6;
    EXPECT_EQ(VariantChangeType(&out, &big, 0, VT_ARRAY | VT_I2), DISP_E_OVERFLOW);

    CComVariant mixed;
    mixed.vt = VT_ARRAY | VT_VARIANT;
    mixed.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    CComVariant one(1), two(Text(u"2"));
    SafeArrayPutElement(mixed.parray, &at[0], &one);
    SafeArrayPutElement(mixed.parray, &at[1], &two);
    // Each element converts by its own type, here a number and a text, to the bytes 1 and 2.
    ASSERT_EQ(VariantChangeType(&out, &mixed, 0, VT_ARRAY | VT_UI1), S_OK);
    EXPECT_EQ(static_cast<BYTE*>(out.parray->pvData)[1], 2);

    EXPECT_EQ(VariantChangeType(&out, &mixed, 0, VT_I4), DISP_E_TYPEMISMATCH);
    CComVariant scalar(5);
    EXPECT_EQ(VariantChangeType(&out, &scalar, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);

    ASSERT_EQ(VariantChangeType(&out, &strings, 0, VT_ARRAY | VT_BSTR), S_OK);
    EXPECT_NE(out.parray, strings.parray); // the same type is a deep copy
}
