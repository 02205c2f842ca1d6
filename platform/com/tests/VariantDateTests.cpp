/*
 * Checks conversions between SYSTEMTIME, FILETIME, text and variant dates, which are doubles
 * counting days from 1899-12-30 with the time of day in the fraction. Tables pair an input with
 * its expected result, and the main one runs each row in both directions. Later tests cover
 * refused input, rounding to whole seconds and the text layout. The last one sends a FILETIME
 * through SYSTEMTIME to a date and back.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/com/tests/AutoValueObjects.h"
#include "platform/win/WinTime.h"

namespace {

// wDayOfWeek stays 0 whatever the date, so the tables carry the expected weekday in a separate
// column.
SYSTEMTIME Parts(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

} // namespace

TEST(VariantTime, DatesAndTheirParts)
{
    // Below zero the whole part still selects the day, and the size of the fraction is the time
    // going forward. So -1.25 is day -1 (1899-12-29) plus 0.25 of a day, 06:00, and -1.75 is 18:00
    // on that same day. The last two rows are the ends of the supported range, years 100 to 9999.
    const struct {
        SYSTEMTIME st;
        double date;
        WORD dayOfWeek;
    } cases[] = {
        {Parts(1899, 12, 30), 0.0, 6},
        {Parts(1900, 1, 1), 2.0, 1},
        {Parts(1900, 1, 1, 12), 2.5, 1},
        {Parts(1900, 1, 2, 6), 3.25, 2},
        {Parts(1899, 12, 29, 6), -1.25, 5},
        {Parts(1899, 12, 29, 18), -1.75, 5},
        {Parts(2000, 1, 1), 36526.0, 6},
        {Parts(2000, 2, 29, 23, 59, 59), 36585.0 + 86399.0 / 86400, 2},
        {Parts(2024, 3, 1, 1, 2, 3), 45352.0 + 3723.0 / 86400, 5},
        {Parts(100, 1, 1), -657434.0, 5},
        {Parts(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        double date = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &date));
        EXPECT_DOUBLE_EQ(date, c.date);
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, 0);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    }
}

TEST(VariantTime, InvalidPartsAreRefused)
{
    // 2001 and 1900 are not leap years, so both lack a February 29. The other rows step just
    // outside one field's range, such as hour 24, second 60, or the years 99 and 10000.
    const SYSTEMTIME bad[] = {
        Parts(2001, 2, 29),          Parts(1900, 2, 29), Parts(2000, 13, 1),    Parts(2000, 0, 1),
        Parts(2000, 1, 0),           Parts(2000, 4, 31), Parts(2000, 1, 1, 24), Parts(2000, 1, 1, 0, 60),
        Parts(2000, 1, 1, 0, 0, 60), Parts(99, 12, 31),  Parts(10000, 1, 1),
    };
    for (const auto& st : bad) {
        double date = 123;
        EXPECT_FALSE(SystemTimeToVariantTime(&st, &date)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    }
    SYSTEMTIME st{};
    // The first two values lie one day beyond each end of the range. NaN compares false with any
    // bound, so a check written only as "too small or too large" would let it through.
    for (double date : {-657435.0, 2958466.0, 1e308, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(VariantTimeToSystemTime(date, &st)) << date;
}

TEST(VariantTime, MillisecondsAreDroppedAndSecondsRounded)
{
    double date = 0;
    // Going to a date, 999 ms are cut off rather than rounded up, so the result is exactly noon,
    // 36526.5.
    const SYSTEMTIME withMs = Parts(2000, 1, 1, 12, 0, 0, 999);
    ASSERT_TRUE(SystemTimeToVariantTime(&withMs, &date));
    EXPECT_DOUBLE_EQ(date, 36526.5);

    // Going back, the time is rounded to the nearest second, and the carry may reach the day. In
    // the negative row the number is nearly -2.0, yet its time is late on day -1, so the carry
    // leads to day 0.
    const struct {
        double date;
        WORD day;
        WORD second;
    } cases[] = {
        {36526.5 + 0.4 / 86400, 1, 0},
        {36526.5 + 0.6 / 86400, 1, 1},
        {36526.0 + 86399.6 / 86400, 2, 0}, // rounds into the next day
        {-1.0 - 86399.6 / 86400, 30, 0},   // 1899-12-29 23:59:59.6 rounds to the 30th
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st));
        EXPECT_EQ(st.wDay, c.day);
        EXPECT_EQ(st.wSecond, c.second);
    }
}

TEST(VariantTime, TextForms)
{
    // With no flags, a midnight time is left out and day zero prints as a time only. The flags
    // force one half, which is how 0.0 can print as 12/30/1899. Years are padded to four digits.
    const struct {
        double date;
        ULONG flags;
        const char16_t* text;
    } cases[] = {
        {36526.75, 0, u"1/1/2000 6:00:00 PM"},
        {36526.75, VAR_DATEVALUEONLY, u"1/1/2000"},
        {36526.75, VAR_TIMEVALUEONLY, u"6:00:00 PM"},
        {36526.0, 0, u"1/1/2000"},
        {0.0, 0, u"12:00:00 AM"},
        {0.0, VAR_DATEVALUEONLY, u"12/30/1899"},
        {0.5 + 1.0 / 1440, 0, u"12:01:00 PM"},
        {-657434.0, 0, u"1/1/0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        BSTR text = nullptr;
        ASSERT_EQ(VarBstrFromDate(c.date, 0, c.flags, &text), S_OK);
        EXPECT_EQ(std::u16string_view(text), c.text);
        // The string returned belongs to the caller, so each pass has to free its own.
        SysFreeString(text);
    }
    BSTR text = nullptr;
    EXPECT_EQ(VarBstrFromDate(1e9, 0, 0, &text), E_INVALIDARG);
    DATE date = 0;
    EXPECT_EQ(VarDateFromStr(u"3/4/2005 1:02:03 AM", 0, 0, &date), S_OK);
    // The month comes first: 3/4/2005 is March 4, day 38415, and 1:02:03 is 3600 + 120 + 3 = 3723
    // seconds.
    EXPECT_DOUBLE_EQ(date, 38415.0 + 3723.0 / 86400);
    EXPECT_EQ(VarDateFromStr(u"3/4/2005 x", 0, 0, &date), DISP_E_TYPEMISMATCH);
}

TEST(VariantTime, FileTimeThroughSystemTime)
{
    ULARGE_INTEGER ticks;
    // Ticks are 100 ns long, so 9000000000 of them make 15 minutes and six such blocks make 01:30.
    // Adding 15 seconds gives the 5415 seconds expected below.
    ticks.QuadPart = 125911584000000000ull + 9000000000ull * 6 + 15 * 10000000ull; // 2000-01-01 01:30:15 UTC
    const FILETIME ft{ticks.u.LowPart, ticks.u.HighPart};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    double date = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
    EXPECT_DOUBLE_EQ(date, 36526.0 + 5415.0 / 86400);

    // The fraction 5415/86400 has no exact double, but rounding to whole seconds recovers the
    // time, so the ticks match exactly.
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
    FILETIME again{};
    ASSERT_TRUE(SystemTimeToFileTime(&back, &again));
    EXPECT_EQ(again.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(again.dwHighDateTime, ft.dwHighDateTime);
}
