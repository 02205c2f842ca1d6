// The event log as the system's code calls it: every reported event goes to
// syslog (facility daemon) under its source's name, the event's strings
// joined by blanks. Error events are logged as LOG_ERR, warnings as
// LOG_WARNING, information and audit success as LOG_INFO, audit failure as
// LOG_NOTICE. Category, event id, user and raw data are not logged.
//
// Event-source handles belong to this layer: close them with
// DeregisterEventSource, never CloseHandle. All calls may be made from any
// thread.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

using PSID = void*;

// Only the local machine (null, empty or ".") has an event log.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

BOOL DeregisterEventSource(HANDLE hEventLog);

// The system's code uses the generic names; text is UTF-16.
inline HANDLE RegisterEventSource(LPCWSTR server, LPCWSTR source)
{
    return RegisterEventSourceW(server, source);
}
inline BOOL ReportEvent(HANDLE log, WORD type, WORD category, DWORD eventId, PSID user, WORD numStrings, DWORD dataSize,
                        LPCWSTR* strings, LPVOID rawData)
{
    return ReportEventW(log, type, category, eventId, user, numStrings, dataSize, strings, rawData);
}

namespace svc {

// Where reported events go. The default writes to syslog; tests put an
// in-memory writer in place.
struct IEventLogWriter {
    virtual ~IEventLogWriter() = default;
    virtual void Write(const std::string& source, WORD wType, const std::string& text) = 0;
};

// Replaces the writer (null restores syslog) once reports in progress have
// finished: reports are written one at a time, since syslog's ident is
// process-wide.
void SetEventLogWriter(IEventLogWriter* writer);

} // namespace svc
