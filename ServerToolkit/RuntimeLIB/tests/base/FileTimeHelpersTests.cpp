/*
 * Checks how calendar parts and FILETIMEs become OLE dates, and how FILETIMEs order as whole
 * numbers. An OLE date counts days from 30 December 1899 and holds the time of day as a fraction.
 * The first test feeds the parts in directly; the second goes from a SYSTEMTIME through a FILETIME
 * and the TZ setting to a local date.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "platform/win/Windows.h"

TEST(OleDateFromParts, DaysAndTimeOfDay)
{
    // A time adds its seconds divided by 86400, so noon on day 36585 is 36585.5. The year 2000 has
    // a 29 February but 1900 and 2023 do not, and hour 24 or second 60 is refused, not carried
    // over.
    const struct {
        WORD year, month, day, hour, minute, second;
        bool ok;
        DATE date;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, true, 0.0},
        {1899, 12, 29, 6, 0, 0, true, -1.25}, // the fraction follows the sign of the day
        {1900, 1, 1, 0, 0, 0, true, 2.0},
        {2000, 2, 29, 12, 0, 0, true, 36585.5},
        {2000, 3, 1, 0, 0, 0, true, 36586.0},
        {9999, 12, 31, 23, 59, 59, true, 2958465.0 + 86399.0 / 86400.0},
        {1900, 2, 29, 0, 0, 0, false, 0},
        {2023, 2, 29, 0, 0, 0, false, 0},
        {2024, 4, 31, 0, 0, 0, false, 0},
        {2024, 1, 0, 0, 0, 0, false, 0},
        {2024, 13, 1, 0, 0, 0, false, 0},
        {2024, 0, 1, 0, 0, 0, false, 0},
        {10000, 1, 1, 0, 0, 0, false, 0},
        {2024, 1, 1, 24, 0, 0, false, 0},
        {2024, 1, 1, 0, 60, 0, false, 0},
        {2024, 1, 1, 0, 0, 60, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour);
        // No row expects -99, so a success that writes nothing fails the comparison.
        DATE date = -99;
        EXPECT_EQ(OleDateFromParts(c.year, c.month, c.day, c.hour, c.minute, c.second, &date), c.ok);
        if (c.ok) { EXPECT_DOUBLE_EQ(date, c.date); }
    }
}

TEST(FileTimeToLocalDate, ConvertsThroughLocalTimeToTheSecond)
{
    setenv("TZ", "UTC", 1);
    // The 999 milliseconds must vanish: the result has to be exactly noon.
    SYSTEMTIME st{2000, 2, 0, 29, 12, 0, 0, 999};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    DATE date = 0;
    ASSERT_TRUE(FileTimeToLocalDate(ft, &date));
    EXPECT_DOUBLE_EQ(date, 36585.5);

    setenv("TZ", "UTC-2", 1); // two hours east
    ASSERT_TRUE(FileTimeToLocalDate(ft, &date));
    EXPECT_DOUBLE_EQ(date, 36585.5 + 2.0 / 24);
}

TEST(FileTimeCompare, AsUnsigned64BitNumbers)
{
    // As 64-bit numbers these are neighbours, 0x1FFFFFFFF and 0x200000000. Comparing the low
    // halves first would reverse them.
    const FILETIME low{0xFFFFFFFF, 1}, high{0, 2};
    EXPECT_TRUE(FileTimeLess(low, high));
    EXPECT_TRUE(FileTimeLessEqual(low, low));
    EXPECT_TRUE(FileTimeGreater(high, low));
    EXPECT_TRUE(FileTimeGreaterEqual(high, high));
    EXPECT_TRUE(FileTimeEqual(low, low));
    EXPECT_TRUE(FileTimeNotEqual(low, high));
    EXPECT_FALSE(FileTimeIsSet(g_ZeroFileTime));
    EXPECT_TRUE(FileTimeIsSet(FILETIME{1, 0}));
    EXPECT_EQ(FileTimeToUInt64(UInt64ToFileTime(0x0123456789ABCDEFULL)), 0x0123456789ABCDEFULL);
}
