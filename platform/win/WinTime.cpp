/*
 * Converts between 100-ns ticks since 1601, calendar fields and local wall-clock time, and reads
 * the system and monotonic clocks. Calendar conversions go through day numbers relative to 1970,
 * while local conversions go through the C library's seconds since 1970, with the part below a
 * second carried around it unchanged. Tick counts above the largest signed 64-bit value are
 * refused by the converters, so the signed arithmetic in between cannot overflow. No state is kept
 * here, but the local-time functions depend on the C library's time zone data, which they refresh
 * with tzset before use.
 */
#include "platform/win/WinTime.h"

#include <ctime>

#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

constexpr ULONGLONG kTicksPerSecond = 10'000'000;
constexpr ULONGLONG kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr LONGLONG kUnixEpochSeconds = 11'644'473'600; // 1601-01-01 to 1970-01-01
constexpr LONGLONG kUnixEpochDays = 134'774;
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

ULONGLONG ToTicks(const FILETIME& ft)
{
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(ULONGLONG ticks)
{
    return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

bool IsLeapYear(LONGLONG y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(LONGLONG y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back. The year is
// shifted to start in March so that the leap day ends it.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d)
{
    // January and February count as months 10 and 11 of the preceding year, so 1970-01-01 is
    // worked out with y = 1969.
    y -= m <= 2;
    // Rounds towards minus infinity: year -1 belongs to era -1, where plain division would give 0.
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the year counted from 1 March as 0: 1 April gives (153 + 2) / 5 = 31, 1 January gives
    // 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, era 4 and doe 135080 give 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + LONGLONG(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the month formula above, with March as 0: doy 306 gives mp 10, which becomes
    // month 1, day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = LONGLONG(yoe) + era * 400 + (m <= 2);
}

BOOL Fail()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Seconds since 1970 (rounded down) and the ticks beyond them.
void SplitUnix(ULONGLONG ticks, time_t& seconds, ULONGLONG& fraction)
{
    // The division is done on the unsigned count since 1601, so times before 1970 round down too:
    // half a second before 1970 gives -1 second and 5,000,000 ticks.
    seconds = time_t(LONGLONG(ticks / kTicksPerSecond) - kUnixEpochSeconds);
    fraction = ticks % kTicksPerSecond;
}

bool JoinUnix(LONGLONG seconds, ULONGLONG fraction, ULONGLONG& ticks)
{
    const LONGLONG since1601 = seconds + kUnixEpochSeconds;
    // Taking the fraction off the limit first means that the multiplication and addition below
    // cannot exceed kMaxFileTime. On failure ticks is left untouched.
    if (since1601 < 0 || ULONGLONG(since1601) > (kMaxFileTime - fraction) / kTicksPerSecond) return false;
    ticks = ULONGLONG(since1601) * kTicksPerSecond + fraction;
    return true;
}

void CopyName(WCHAR (&out)[32], const char* name)
{
    const std::u16string wide = win::Utf8ToUtf16(name ? name : "");
    size_t i = 0;
    // Stops at 31 units so that the loop below writes at least one terminating zero; a null name
    // fills the array with zeros.
    for (; i < wide.size() && i < 31; ++i) out[i] = wide[i];
    for (; i < 32; ++i) out[i] = 0;
}

} // namespace

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Stays 0, that is 1601-01-01, if the clock's time does not fit a FILETIME, because JoinUnix
    // then writes nothing.
    ULONGLONG ticks = 0;
    JoinUnix(now.tv_sec, ULONGLONG(now.tv_nsec) / 100, ticks);
    *lpSystemTimeAsFileTime = FromTicks(ticks);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    FILETIME now, local;
    GetSystemTimeAsFileTime(&now);
    // Falls back to UTC when the local conversion fails, so that the caller still gets a filled
    // structure.
    if (!FileTimeToLocalFileTime(&now, &local)) local = now;
    FileTimeToSystemTime(&local, lpSystemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime)
{
    if (lpFileTime == nullptr || lpSystemTime == nullptr) return Fail();
    const ULONGLONG ticks = ToTicks(*lpFileTime);
    if (ticks > kMaxFileTime) return Fail();
    const LONGLONG days = LONGLONG(ticks / kTicksPerDay);
    ULONGLONG rest = ticks % kTicksPerDay;
    LONGLONG year;
    unsigned month, day;
    CivilFromDays(days - kUnixEpochDays, year, month, day);
    SYSTEMTIME& st = *lpSystemTime;
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wDayOfWeek = WORD((days + 1) % 7); // 1601-01-01 was a Monday
    // Must be read while rest still counts ticks; the next line reduces it to seconds. Ticks below
    // a millisecond are dropped.
    st.wMilliseconds = WORD(rest / 10'000 % 1000);
    rest /= kTicksPerSecond;
    st.wSecond = WORD(rest % 60);
    st.wMinute = WORD(rest / 60 % 60);
    st.wHour = WORD(rest / 3600);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime)
{
    if (lpSystemTime == nullptr || lpFileTime == nullptr) return Fail();
    const SYSTEMTIME& st = *lpSystemTime;
    // The month is checked before DaysInMonth uses it as an array index. The year limit keeps the
    // result below kMaxFileTime, which falls within year 30828, so no overflow check is needed
    // later.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return Fail();
    const LONGLONG days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kUnixEpochDays;
    const ULONGLONG seconds = ULONGLONG(days) * 86'400 + st.wHour * 3600u + st.wMinute * 60u + st.wSecond;
    *lpFileTime = FromTicks(seconds * kTicksPerSecond + st.wMilliseconds * 10'000ull);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime)
{
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr) return Fail();
    const ULONGLONG ticks = ToTicks(*lpFileTime);
    if (ticks > kMaxFileTime) return Fail();
    time_t seconds;
    ULONGLONG fraction;
    SplitUnix(ticks, seconds, fraction);
    ::tzset();
    tm local;
    ULONGLONG result;
    // tm_gmtoff is in seconds east of UTC, so a zone one hour east adds 3600. JoinUnix refuses a
    // shift that leaves the FILETIME range.
    if (::localtime_r(&seconds, &local) == nullptr || !JoinUnix(LONGLONG(seconds) + local.tm_gmtoff, fraction, result))
        return Fail();
    *lpLocalFileTime = FromTicks(result);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime)
{
    if (lpLocalFileTime == nullptr || lpFileTime == nullptr) return Fail();
    const ULONGLONG ticks = ToTicks(*lpLocalFileTime);
    if (ticks > kMaxFileTime) return Fail();
    time_t wall;
    ULONGLONG fraction;
    SplitUnix(ticks, wall, fraction);
    tm fields;
    // gmtime_r is used only to split the wall-clock count into fields without applying a zone;
    // mktime then reads those fields as local time.
    if (::gmtime_r(&wall, &fields) == nullptr) return Fail();
    // mktime rewrites the fields it is given, so the requested ones are kept for the check below.
    const tm wanted = fields;
    // Lets mktime decide whether daylight saving time applies.
    fields.tm_isdst = -1;
    ::tzset();
    const time_t utc = ::mktime(&fields);
    if (utc == time_t(-1)) {
        // -1 is also the valid answer for 1969-12-31 23:59:59 UTC.
        tm check;
        // One hour east of UTC, 1970-01-01 00:59:59 local time really is -1. Year and day of year
        // together fix the date, so month and day need no comparison.
        if (::localtime_r(&utc, &check) == nullptr || check.tm_year != wanted.tm_year ||
            check.tm_yday != wanted.tm_yday || check.tm_hour != wanted.tm_hour || check.tm_min != wanted.tm_min ||
            check.tm_sec != wanted.tm_sec)
            return Fail();
    }
    ULONGLONG result;
    if (!JoinUnix(utc, fraction, result)) return Fail();
    *lpFileTime = FromTicks(result);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2)
{
    const ULONGLONG a = ToTicks(*lpFileTime1), b = ToTicks(*lpFileTime2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation)
{
    if (lpTimeZoneInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    ::tzset();
    const time_t now = ::time(nullptr);
    tm current;
    if (::localtime_r(&now, &current) == nullptr) return TIME_ZONE_ID_INVALID;

    // The standard and the daylight offset: look at now and at both halves of
    // the year, so that either hemisphere's summer is seen.
    long standardOffset = current.tm_gmtoff, daylightOffset = current.tm_gmtoff;
    // A negative tm_isdst, meaning unknown, is treated as standard time.
    bool hasDaylight = current.tm_isdst > 0, standardSeen = current.tm_isdst <= 0;
    const char* standardName = current.tm_isdst > 0 ? nullptr : current.tm_zone;
    const char* daylightName = current.tm_isdst > 0 ? current.tm_zone : nullptr;
    // Probes 180 and 90 days either side of now; the first probe that shows the missing kind of
    // time supplies its offset and name.
    for (int months : {-6, -3, 3, 6}) {
        const time_t probe = now + time_t(months) * 30 * 86'400;
        tm t;
        if (::localtime_r(&probe, &t) == nullptr) continue;
        if (t.tm_isdst > 0 && !hasDaylight) {
            hasDaylight = true;
            daylightOffset = t.tm_gmtoff;
            daylightName = t.tm_zone;
        } else if (t.tm_isdst <= 0 && !standardSeen) {
            standardSeen = true;
            standardOffset = t.tm_gmtoff;
            standardName = t.tm_zone;
        }
    }

    TIME_ZONE_INFORMATION& tz = *lpTimeZoneInformation;
    tz = TIME_ZONE_INFORMATION{};
    // The sign turns round: an offset of 3600 seconds becomes a Bias of -60. With a daylight
    // offset of 7200, DaylightBias is also -60.
    tz.Bias = LONG(-standardOffset / 60);
    tz.StandardBias = 0;
    tz.DaylightBias = hasDaylight ? LONG(-(daylightOffset - standardOffset) / 60) : 0;
    CopyName(tz.StandardName, standardName);
    CopyName(tz.DaylightName, hasDaylight ? daylightName : standardName);
    if (!hasDaylight) return TIME_ZONE_ID_UNKNOWN;
    return current.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// Keeps the low 32 bits, so the count wraps to 0 about every 49.7 days. Unsigned subtraction of
// two readings still gives the right interval across one wrap.
DWORD GetTickCount()
{
    return DWORD(GetTickCount64());
}

// The monotonic clock is used because setting the system time does not move it.
ULONGLONG GetTickCount64()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return ULONGLONG(now.tv_sec) * 1000 + ULONGLONG(now.tv_nsec) / 1'000'000;
}
