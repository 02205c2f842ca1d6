#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"

#include <atomic>

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"
#include "platform/com/ObjBase.h"

namespace {

std::atomic<ISchedulerClock*> g_clock{nullptr};

} // namespace

HRESULT OsFileTimeNow(FILETIME* now)
{
    if (ISchedulerClock* clock = g_clock.load()) {
        if (now == nullptr) return E_POINTER;
        *now = clock->Now();
        return S_OK;
    }
    return CoFileTimeNow(now);
}

void OsSetClock(ISchedulerClock* clock)
{
    g_clock = clock;
}

BOOL OsCloseHandle(HANDLE handle)
{
    return CloseHandle(handle);
}

HANDLE OsCreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    return CreateSemaphoreA(attributes, initialCount, maximumCount, name);
}

BOOL OsReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    return ReleaseSemaphore(semaphore, releaseCount, previousCount);
}

DWORD OsWaitForObject(HANDLE handle, DWORD ms)
{
    return WaitForSingleObject(handle, ms);
}

HGLOBAL OsGlobalAlloc(UINT flags, SIZE_T bytes)
{
    return GlobalAlloc(flags, bytes);
}

HGLOBAL OsGlobalFree(HGLOBAL memory)
{
    return GlobalFree(memory);
}

SIZE_T OsGlobalSize(HGLOBAL memory)
{
    return GlobalSize(memory);
}

LPVOID OsGlobalLock(HGLOBAL memory)
{
    return GlobalLock(memory);
}

BOOL OsGlobalUnlock(HGLOBAL memory)
{
    return GlobalUnlock(memory);
}

DWORD OsFormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                      va_list* arguments)
{
    return FormatMessageA(flags, source, messageId, languageId, buffer, size, arguments);
}
