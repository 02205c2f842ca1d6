/*
 * Decides whether a late sample is stale and turns UTC FILETIMEs into local OLE DATEs. The
 * conversion passes through a local FILETIME and a SYSTEMTIME, whose fields OleDateFromParts then
 * checks and counts into days. The output date is written only on success.
 */
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"

#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "platform/win/Windows.h"

namespace {

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

bool IsOvertaken(const FILETIME& taken, const FILETIME& kept)
{
    if (!FileTimeIsSet(taken) || !FileTimeLess(taken, kept)) return false;
    // The clock is read only for the rare sample that came late.
    FILETIME now{};
    OsFileTimeNow(&now);
    return FileTimeLessEqual(kept, now);
}

bool FileTimeToLocalDate(const FILETIME& utc, DATE* date)
{
    FILETIME local;
    SYSTEMTIME st;
    if (date == nullptr || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return false;
    return OleDateFromParts(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, date);
}

bool OleDateFromParts(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, DATE* date)
{
    static constexpr int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    static constexpr int kDaysIn[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date == nullptr || year > 9999 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return false;
    const bool leap = IsLeapYear(year);
    const int daysInMonth = kDaysIn[month] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > daysInMonth) return false;

    // For 1 January 1900: 693500 + 475 - 19 + 4 + 0 + 1 = 693961, and less 693959 that is day 2.
    long dayNumber = 365L * year + year / 4 - year / 100 + year / 400 + kDaysBefore[month] + day;
    if (leap && month <= 2) --dayNumber; // year / 4 already counted this year's 29 February
    dayNumber -= 693959;                 // 30 December 1899 is day 0
    // Before day 0 the fraction is subtracted, because an OLE DATE keeps the time of day as a
    // magnitude: 06:00 on 29 December 1899 is -1.25.
    const double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    *date = dayNumber >= 0 ? dayNumber + fraction : dayNumber - fraction;
    return true;
}
