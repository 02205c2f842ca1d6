/*
 * Turns a server's status structure into display texts. ReadServerStatus makes the call, formats
 * each value into the view and frees what the server allocated; on failure it reports and leaves
 * the view untouched. The version isn't part of this and stays as the caller set it.
 */
#include "testclient/document/CServerStatusView.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/win/WinString.h"
#include "platform/win/WinTime.h"

namespace testclient {

std::string FormatStatusTime(const FILETIME& time, const char* unknownText)
{
    // A zero high part counts as no time given. It covers only the first 2^32 units of 100 ns,
    // about seven minutes from the start of 1601, so no real status time is lost.
    if (time.dwHighDateTime == 0) return unknownText;
    FILETIME localTime;
    SYSTEMTIME parts;
    if (!FileTimeToLocalFileTime(&time, &localTime) || !FileTimeToSystemTime(&localTime, &parts)) return unknownText;
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    local.tm_year = parts.wYear - 1900;
    local.tm_mon = parts.wMonth - 1;
    local.tm_mday = parts.wDay;
    local.tm_wday = parts.wDayOfWeek;
    local.tm_hour = parts.wHour;
    local.tm_min = parts.wMinute;
    local.tm_sec = parts.wSecond;
    std::ostringstream text;
    try {
        // The empty name selects the user's locale, which decides how %x and %X write the date and
        // time.
        text.imbue(std::locale(""));
    } catch (const std::runtime_error&) {
        // The environment names a locale the system lacks: the classic one.
    }
    text << std::put_time(&local, "%x %X");
    return text.str();
}

std::string ServerStateText(DWORD state)
{
    // Stays in place for a state that the switch doesn't list.
    const char* words = " Unknown state!";
    switch (state) {
    case OPC_STATUS_RUNNING: words = " running"; break;
    case OPC_STATUS_FAILED: words = " failed"; break;
    case OPC_STATUS_NOCONFIG: words = " unconfigured"; break;
    case OPC_STATUS_SUSPENDED: words = " suspended"; break;
    case OPC_STATUS_TEST: words = " in test mode"; break;
    default: break;
    }
    return std::string("The server is") + words;
}

bool ReadServerStatus(IOPCServer* server, IClientUi& ui, CServerStatusView& view)
{
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = server->GetStatus(&status);
    if (FAILED(hr) || status == nullptr) {
        // A call that succeeds without returning a structure has no error code of its own, so
        // E_POINTER is reported.
        ReportError(ui, FAILED(hr) ? hr : E_POINTER, "IOPCServer::GetStatus");
        return false;
    }
    // The all-ones value is shown as 0 instead of 4294967295.
    view.bandwidth = std::to_string(status->dwBandWidth == 0xFFFFFFFFu ? 0u : status->dwBandWidth);
    view.groups = std::to_string(status->dwGroupCount);
    view.start = FormatStatusTime(status->ftStartTime, "Unknown");
    view.last = FormatStatusTime(status->ftLastUpdateTime, "No updates");
    view.current = FormatStatusTime(status->ftCurrentTime, "Unknown");
    view.state = ServerStateText(status->dwServerState);
    view.caption = win::Utf16ToUtf8(status->szVendorInfo);
    // The vendor text is a separate allocation and must be freed before the structure that holds
    // its pointer.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return true;
}

} // namespace testclient
