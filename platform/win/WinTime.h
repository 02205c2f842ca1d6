// System time, local time and tick counts of platform/win.
//
// FILETIME counts 100-ns intervals since 1601-01-01 UTC; SYSTEMTIME is its
// calendar form (years 1601 to 30827). Local time follows the process's
// time zone (TZ, /etc/localtime) and the daylight rule in force at the
// instant converted.
#pragma once

#include "platform/win/WinTypes.h"

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);

// FALSE with ERROR_INVALID_PARAMETER for a time out of range or an invalid
// calendar field (month 13, 30 February ...). wDayOfWeek is ignored on input
// and filled on output.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
// A local time that occurs twice (clocks turned back) or never (clocks
// turned forward) is resolved as the C library's mktime resolves it.
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu

// Bias: minutes, UTC = local standard time + Bias (one hour east of UTC is
// -60). DaylightBias is added to Bias while daylight saving time is in force.
// The transition dates are not filled (wMonth 0).
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
using PTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

// TIME_ZONE_ID_UNKNOWN for a zone without daylight saving time, else
// TIME_ZONE_ID_STANDARD or TIME_ZONE_ID_DAYLIGHT for the time now;
// TIME_ZONE_ID_INVALID when the zone cannot be read.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

// Milliseconds since an unspecified start, never going backwards.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
