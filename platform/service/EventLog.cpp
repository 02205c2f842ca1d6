/*
 * Keeps a table of event sources and passes each reported event to one writer, syslog unless
 * another is set. The A and W entry points turn their arguments into UTF-8 and share
 * RegisterSource and Report, which validate, set the last error and call the single CEventLog. A
 * source must be registered first, since its handle is what leads a report to the source name. One
 * mutex guards the table, the writer pointer and the write itself.
 */
#include "platform/service/EventLog.h"

#include <syslog.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

// openlog keeps the ident pointer, so every ident ever used stays alive here.
class CSyslogWriter : public svc::IEventLogWriter {
public:
    void Write(const std::string& source, WORD wType, const std::string& text) override
    {
        // Set nodes never move, so the address stays valid and comparing addresses is enough to
        // see whether the source changed; openlog runs only then.
        const std::string& ident = *m_idents.insert(source).first;
        if (&ident != m_current) {
            ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
            m_current = &ident;
        }
        ::syslog(Priority(wType), "%s", text.c_str());
    }

private:
    static int Priority(WORD wType)
    {
        switch (wType) {
        case EVENTLOG_ERROR_TYPE: return LOG_ERR;
        case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
        case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
        default: return LOG_INFO;
        }
    }

    std::set<std::string> m_idents;
    const std::string* m_current = nullptr;
};

// Event sources by handle value (a counter, never a pointer). m_lock also
// serialises the writes.
class CEventLog {
public:
    HANDLE Register(const std::string& source)
    {
        std::scoped_lock lock(m_lock);
        // Ids start at 1, so a null handle never matches a source, and a closed id is not handed
        // out again.
        ULONG_PTR id = ++m_lastId;
        m_sources.emplace(id, source);
        return reinterpret_cast<HANDLE>(id);
    }

    bool Deregister(HANDLE handle)
    {
        std::scoped_lock lock(m_lock);
        return m_sources.erase(reinterpret_cast<ULONG_PTR>(handle)) == 1;
    }

    bool Report(HANDLE handle, WORD wType, const std::string& text)
    {
        // The lock is held through Write, so a writer must not call back into the event log: the
        // mutex is not recursive and the call would deadlock.
        std::scoped_lock lock(m_lock);
        auto it = m_sources.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == m_sources.end()) return false;
        (m_writer ? *m_writer : m_syslog).Write(it->second, wType, text);
        return true;
    }

    void SetWriter(svc::IEventLogWriter* writer)
    {
        std::scoped_lock lock(m_lock);
        m_writer = writer;
    }

private:
    std::mutex m_lock;
    std::map<ULONG_PTR, std::string> m_sources;
    ULONG_PTR m_lastId = 0;
    CSyslogWriter m_syslog;
    // Borrowed, not owned: the writer must live until a later SetWriter call has returned.
    svc::IEventLogWriter* m_writer = nullptr;
};

CEventLog& EventLog()
{
    static CEventLog log;
    return log;
}

bool IsLocalMachine(const std::string& server)
{
    return server.empty() || server == "." || server == "\\\\.";
}

// The type must equal one of the constants. A combination such as error with warning (0x0003) is
// refused.
bool IsKnownType(WORD wType)
{
    switch (wType) {
    case EVENTLOG_SUCCESS:
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_INFORMATION_TYPE:
    case EVENTLOG_AUDIT_SUCCESS:
    case EVENTLOG_AUDIT_FAILURE: return true;
    default: return false;
    }
}

// A null source name arrives here as an empty one.
HANDLE RegisterSource(const std::string& server, const std::string& sourceName)
{
    if (sourceName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Another machine's log is reported as an unreachable server instead of quietly logging here.
    if (!IsLocalMachine(server)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    return EventLog().Register(sourceName);
}

BOOL Report(HANDLE hEventLog, WORD wType, const std::vector<std::string>& strings)
{
    if (!IsKnownType(wType)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text;
    for (const std::string& s : strings) {
        // A blank goes in only once there is some text: {"", "a"} gives "a", while {"a", "", "b"}
        // gives "a  b" with two blanks.
        if (!text.empty()) text += ' ';
        text += s;
    }
    if (!EventLog().Report(hEventLog, wType, text)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // namespace

HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName)
{
    return RegisterSource(lpUNCServerName ? lpUNCServerName : "", lpSourceName ? lpSourceName : "");
}

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName)
{
    return RegisterSource(win::Utf16ToUtf8(lpUNCServerName), win::Utf16ToUtf8(lpSourceName));
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD, DWORD, PSID, WORD wNumStrings, DWORD, LPCSTR* lpStrings, LPVOID)
{
    // A null array is accepted only with a count of zero; the event is then written with empty
    // text.
    if (wNumStrings > 0 && lpStrings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> strings;
    // A null entry becomes an empty string, because building a std::string from a null pointer is
    // undefined.
    for (WORD i = 0; i < wNumStrings; ++i) strings.emplace_back(lpStrings[i] ? lpStrings[i] : "");
    return Report(hEventLog, wType, strings);
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD, DWORD, PSID, WORD wNumStrings, DWORD, LPCWSTR* lpStrings, LPVOID)
{
    if (wNumStrings > 0 && lpStrings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> strings;
    for (WORD i = 0; i < wNumStrings; ++i) strings.push_back(win::Utf16ToUtf8(lpStrings[i]));
    return Report(hEventLog, wType, strings);
}

BOOL DeregisterEventSource(HANDLE hEventLog)
{
    // Fails for a handle that was never registered and for one already deregistered.
    if (!EventLog().Deregister(hEventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace svc {

void SetEventLogWriter(IEventLogWriter* writer)
{
    EventLog().SetWriter(writer);
}

} // namespace svc
