// FILETIME comparisons and conversion of UTC FILETIMEs to the local OLE DATEs
// handed to administration clients. Reentrant.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/win/WinTypes.h"

// The all-zero FILETIME; as a due time it means now.
inline constexpr FILETIME g_ZeroFileTime{0, 0};

inline ULONGLONG FileTimeToUInt64(const FILETIME& ft)
{
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(ULONGLONG value)
{
    return FILETIME{DWORD(value & 0xFFFFFFFFu), DWORD(value >> 32)};
}

inline bool FileTimeEqual(const FILETIME& a, const FILETIME& b)
{
    return FileTimeToUInt64(a) == FileTimeToUInt64(b);
}
inline bool FileTimeNotEqual(const FILETIME& a, const FILETIME& b)
{
    return !FileTimeEqual(a, b);
}
inline bool FileTimeLess(const FILETIME& a, const FILETIME& b)
{
    return FileTimeToUInt64(a) < FileTimeToUInt64(b);
}
inline bool FileTimeLessEqual(const FILETIME& a, const FILETIME& b)
{
    return !FileTimeLess(b, a);
}
inline bool FileTimeGreater(const FILETIME& a, const FILETIME& b)
{
    return FileTimeLess(b, a);
}
inline bool FileTimeGreaterEqual(const FILETIME& a, const FILETIME& b)
{
    return !FileTimeLess(a, b);
}
inline bool FileTimeIsSet(const FILETIME& ft)
{
    return FileTimeNotEqual(ft, g_ZeroFileTime);
}

// A sample read at taken came after the one kept, read at kept, and is
// older: it was overtaken on its way. Not when kept lies ahead of the clock
// (the clock went back since), nor when taken is not set.
bool IsOvertaken(const FILETIME& taken, const FILETIME& kept);

// The UTC time as a local-time DATE, to the second; false when a step fails.
bool FileTimeToLocalDate(const FILETIME& utc, DATE* date);

// The DATE of a calendar time (30 December 1899 is 0); false for a field out
// of range (year above 9999, no such month or day, hour, minute or second).
bool OleDateFromParts(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, DATE* date);
