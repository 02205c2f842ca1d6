// System calls of the runtime, each forwarded to the one call of the same
// purpose: the current time, handles, semaphores, global memory (the DA 1.0
// data streams) and message texts. Thread-safe.
#pragma once

#include <cstdarg>

#include "platform/win/Windows.h"

struct ISchedulerClock;

// The current UTC time.
HRESULT OsFileTimeNow(FILETIME* now);
// Tests let the runtime's time follow a clock of their own; null restores
// the system's.
void OsSetClock(ISchedulerClock* clock);
BOOL OsCloseHandle(HANDLE handle);
HANDLE OsCreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
BOOL OsReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
DWORD OsWaitForObject(HANDLE handle, DWORD ms);

HGLOBAL OsGlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL OsGlobalFree(HGLOBAL memory);
SIZE_T OsGlobalSize(HGLOBAL memory);
LPVOID OsGlobalLock(HGLOBAL memory);
BOOL OsGlobalUnlock(HGLOBAL memory);

DWORD OsFormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                      va_list* arguments);
