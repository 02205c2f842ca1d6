// System calls of the runtime, each forwarded to the one call of the same
// purpose: the current time and message texts. Thread-safe.
#pragma once

#include <cstdarg>

#include "platform/win/Windows.h"

struct ISchedulerClock;

// The current UTC time.
HRESULT OsFileTimeNow(FILETIME* now);
// Tests let the runtime's time follow a clock of their own; null restores
// the system's.
void OsSetClock(ISchedulerClock* clock);

DWORD OsFormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                      va_list* arguments);
