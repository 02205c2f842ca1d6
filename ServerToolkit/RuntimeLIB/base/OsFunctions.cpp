/*
 * Answers time queries from an installed clock, or from the system when none is set, and passes
 * message formatting straight on. The clock is not owned here, so it must outlive its use.
 */
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"

#include <atomic>

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"
#include "platform/com/ObjBase.h"

namespace {

std::atomic<ISchedulerClock*> g_clock{nullptr};

} // namespace

HRESULT OsFileTimeNow(FILETIME* now)
{
    // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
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

DWORD OsFormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                      va_list* arguments)
{
    return FormatMessageA(flags, source, messageId, languageId, buffer, size, arguments);
}
