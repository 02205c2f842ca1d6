/*
 * Checks the Win32 time conversions against fixed values, the C library's calendar and POSIX time
 * zone rules. Small helpers turn FILETIME into a plain 64-bit tick count and back, so that
 * expected values can be computed and compared as numbers. Tests that depend on a zone set TZ
 * through a scoped object, which restores the old value even when an assertion leaves the test
 * early. Clock tests bracket the reading between two others instead of expecting an exact time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/win/Windows.h"

namespace {

// FILETIME holds a count of 100-nanosecond units since 1601 in two 32-bit halves. The high half is
// widened before the shift, or its bits would be lost.
ULONGLONG Ticks(const FILETIME& ft)
{
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// Inverse of Ticks: the first cast keeps the low 32 bits, the shift brings down the high ones.
FILETIME FromTicks(ULONGLONG t)
{
    return FILETIME{DWORD(t), DWORD(t >> 32)};
}

// The third member, the day of the week, stays 0: SystemTimeToFileTime ignores it, and the tests
// compare it with computed values separately.
SYSTEMTIME Date(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0)
{
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

// A refused date marks the test as failed but does not stop it; the result is then whatever ft
// holds, zero unless the call wrote to it.
ULONGLONG ToTicks(const SYSTEMTIME& st)
{
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return Ticks(ft);
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        // The value is copied because setenv may invalidate the pointer from getenv. The flag
        // tells an unset TZ from an empty one.
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // An unset variable is removed again, not set to empty. tzset makes the C library read TZ
    // anew, which localtime_r need not do by itself.
    ~ScopedTimeZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// POSIX offsets count westward, so CET-1 is UTC+1. Summer time runs from the last Sunday of March
// to the last Sunday of October, ending at 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours behind UTC, with summer time from the second Sunday of March to the first Sunday of
// November.
constexpr const char* kUsEastern = "EST5EDT,M3.2.0,M11.1.0";

} // namespace

TEST(WinTime, KnownDatesAndDaysOfWeek)
{
    const struct {
        SYSTEMTIME st;
        ULONGLONG ticks;
        WORD dayOfWeek;
    } cases[] = {
        {Date(1601, 1, 1), 0, 1},
        {Date(1970, 1, 1), 116444736000000000ull, 4},
        {Date(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ull, 2},
        {Date(2024, 2, 29, 23, 59, 59, 999), 133537247999990000ull, 4},
        {Date(2100, 3, 1), 157520160000000000ull, 1},
        {Date(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.st.wYear);
        EXPECT_EQ(ToTicks(c.st), c.ticks);
        // Starts from the expected ticks, not from the result above, so each direction is tested
        // by itself.
        const FILETIME ft = FromTicks(c.ticks);
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    }
}

TEST(WinTime, LeapDaysFollowTheGregorianRules)
{
    // The day after 28 February: 29 February only in leap years.
    const struct {
        WORD year;
        WORD month;
        WORD day;
    } cases[] = {
        {1900, 3, 1}, {2000, 2, 29}, {2023, 3, 1}, {2024, 2, 29}, {2100, 3, 1}, {2400, 2, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        // One day is 24 * 3600 * 10,000,000 = 864,000,000,000 ticks. 1900 and 2100 divide by 100
        // but not by 400 and go straight to 1 March; 2000 and 2400 have the leap day.
        const FILETIME next = FromTicks(ToTicks(Date(c.year, 2, 28)) + 864000000000ull);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&next, &st));
        EXPECT_EQ(st.wMonth, c.month);
        EXPECT_EQ(st.wDay, c.day);
    }
}

TEST(WinTime, InvalidCalendarFieldsAreRefused)
{
    // The entries step just past a limit: day 29 in a common year, month 13, hour 24, millisecond
    // 1000, and the years on either side of 1601 to 30827.
    const SYSTEMTIME bad[] = {
        Date(2023, 2, 29),    Date(1900, 2, 29),       Date(2024, 4, 31),          Date(2024, 13, 1),
        Date(2024, 0, 1),     Date(2024, 1, 0),        Date(1600, 12, 31),         Date(30828, 1, 1),
        Date(2024, 1, 1, 24), Date(2024, 1, 1, 0, 60), Date(2024, 1, 1, 0, 0, 60), Date(2024, 1, 1, 0, 0, 0, 1000),
    };
    for (const auto& st : bad) {
        SCOPED_TRACE(std::to_string(st.wYear) + "-" + std::to_string(st.wMonth) + "-" + std::to_string(st.wDay));
        FILETIME ft{123, 456};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // The top bit makes the count negative when read as a signed 64-bit number, and such times are
    // refused.
    const FILETIME tooLarge{0, 0x80000000u};
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

// The calendar agrees with the C library's over centuries, and converting
// there and back gives the time again.
TEST(WinTime, AgreesWithGmtimeAndRoundTrips)
{
    // The odd step shifts the time of day and the sub-millisecond part from sample to sample. The
    // loop covers about 685 years, to 2286.
    constexpr ULONGLONG kStep = 7919ull * 60 * 10'000'000 + 1234567; // about 5.5 days, odd
    for (ULONGLONG t = 0; t < 0x0300000000000000ull; t += kStep) {
        const FILETIME ft = FromTicks(t);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        // 11,644,473,600 seconds lie between 1601 and 1970, so t = 0 becomes a negative time_t.
        const time_t seconds = time_t(LONGLONG(t / 10'000'000) - 11644473600LL);
        tm expected;
        ASSERT_NE(gmtime_r(&seconds, &expected), nullptr);
        // tm counts years from 1900 and months from 0.
        ASSERT_EQ(st.wYear, expected.tm_year + 1900) << t;
        ASSERT_EQ(st.wMonth, expected.tm_mon + 1) << t;
        ASSERT_EQ(st.wDay, expected.tm_mday) << t;
        ASSERT_EQ(st.wDayOfWeek, expected.tm_wday) << t;
        ASSERT_EQ(st.wHour * 3600 + st.wMinute * 60 + st.wSecond,
                  expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec)
            << t;
        ASSERT_EQ(ToTicks(st), t - t % 10'000) << t; // below a millisecond is dropped
    }
}

TEST(WinTime, LocalTimeFollowsTheZoneAndItsDaylightRule)
{
    // No case lies near a clock change, where a local time could stand for two UTC times, so the
    // way back must give the exact start. Some cases cross a year's end or the leap day.
    const struct {
        const char* tz;
        SYSTEMTIME utc;
        SYSTEMTIME local;
    } cases[] = {
        {kCentralEurope, Date(2021, 1, 15, 12), Date(2021, 1, 15, 13)},
        {kCentralEurope, Date(2021, 7, 15, 12), Date(2021, 7, 15, 14)},
        {kCentralEurope, Date(2021, 12, 31, 23, 30), Date(2022, 1, 1, 0, 30)},
        {kUsEastern, Date(2024, 3, 1, 2, 0, 0, 500), Date(2024, 2, 29, 21, 0, 0, 500)},
        {kUsEastern, Date(2024, 7, 4, 16), Date(2024, 7, 4, 12)},
        {"<+0530>-5:30", Date(2024, 6, 1, 0), Date(2024, 6, 1, 5, 30)},
        {"UTC0", Date(2024, 6, 1, 8), Date(2024, 6, 1, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.utc.wMonth));
        ScopedTimeZone zone(c.tz);
        const FILETIME utc = FromTicks(ToTicks(c.utc));
        FILETIME local{}, back{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        EXPECT_EQ(Ticks(local), ToTicks(c.local));
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(Ticks(back), Ticks(utc));
    }
}

TEST(WinTime, LocalTimeOutOfRangeFails)
{
    ScopedTimeZone zone(kUsEastern);
    // Tick 0 is midnight on 1 January 1601 UTC. Five hours earlier would be a negative count.
    const FILETIME first{0, 0};
    FILETIME local;
    EXPECT_FALSE(FileTimeToLocalFileTime(&first, &local)); // before 1601 in local time
}

TEST(WinTime, TimeZoneInformationGivesStandardBias)
{
    // Bias is the minutes to add to local time to get UTC, hence -60 for CET and 300 for EST.
    // DaylightBias is added on top in summer.
    const struct {
        const char* tz;
        LONG bias;
        LONG daylightBias;
        bool daylight;
    } cases[] = {
        {kCentralEurope, -60, -60, true},
        {kUsEastern, 300, -60, true},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, true}, // southern summer
        {"<+0530>-5:30", -330, 0, false},
        {"UTC0", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone zone(c.tz);
        TIME_ZONE_INFORMATION tzi;
        const DWORD id = GetTimeZoneInformation(&tzi);
        EXPECT_EQ(tzi.Bias, c.bias);
        EXPECT_EQ(tzi.StandardBias, 0);
        EXPECT_EQ(tzi.DaylightBias, c.daylightBias);
        // Which of the two it is depends on the date the test runs.
        if (c.daylight)
            EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT) << id;
        else
            EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN);
    }
    ScopedTimeZone zone(kCentralEurope);
    TIME_ZONE_INFORMATION tzi;
    GetTimeZoneInformation(&tzi);
    EXPECT_EQ(std::u16string(tzi.StandardName), u"CET");
    EXPECT_EQ(std::u16string(tzi.DaylightName), u"CEST");
}

TEST(WinTime, SystemAndLocalTimeAgree)
{
    // A zone without summer time, so the offset below holds on whatever day the test runs.
    ScopedTimeZone zone("<+0530>-5:30");
    FILETIME before, after;
    SYSTEMTIME utc, local;
    GetSystemTimeAsFileTime(&before);
    GetSystemTime(&utc);
    GetLocalTime(&local);
    GetSystemTimeAsFileTime(&after);
    const ULONGLONG utcTicks = ToTicks(utc), localTicks = ToTicks(local);
    // GetSystemTime drops what is below a millisecond, so the lower bound must be cut likewise or
    // it could exceed the reading.
    EXPECT_LE(Ticks(before) - Ticks(before) % 10'000, utcTicks);
    EXPECT_LE(utcTicks, Ticks(after));
    // Local time is five and a half hours ahead of a moment between the two
    // readings, cut to the millisecond like the UTC one (the two calls may
    // fall on either side of a millisecond's end).
    const ULONGLONG offset = 330ull * 60 * 10'000'000;
    EXPECT_GE(localTicks, Ticks(before) - Ticks(before) % 10'000 + offset);
    EXPECT_LE(localTicks, Ticks(after) + offset);
}

TEST(WinTime, CompareFileTimeAndTicks)
{
    // a has the larger low half but the smaller high half, so comparing the low halves first would
    // give the wrong order.
    const FILETIME a{0xFFFFFFFFu, 1}, b{0, 2};
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
    const ULONGLONG t1 = GetTickCount64();
    const ULONGLONG t2 = GetTickCount64();
    // Both readings may fall into the same tick, so equal is allowed.
    EXPECT_LE(t1, t2);
}
