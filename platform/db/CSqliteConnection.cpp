/*
 * Opens SQLite connections with a busy handler and a trace callback, and keeps compiled statements
 * for reuse. Both callbacks receive the connection's own address, so the object must not move
 * while it is open. During a lock wait OnBusy sleeps between attempts and tells the observer once;
 * Step and Exec end that wait when SQLite returns. Separate helpers bind values to parameters and
 * classify a statement by its first word.
 */
#include "platform/db/CSqliteConnection.h"

#include <atomic>
#include <cctype>
#include <chrono>

#include "platform/db/CDataSource.h"
#include "platform/win/WinString.h"

namespace db {

namespace {

// A file name as an SQLite URI that opens it immutable.
std::string ImmutableUri(const std::string& path)
{
    // Characters outside the plain set are percent-encoded byte by byte, because ? and # would
    // otherwise end the path part of the URI. A # is 0x23 and becomes %23, so a#1.db gives
    // file:a%231.db?immutable=1.
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + "?immutable=1";
}

// One observer serves all connections of the process. It is atomic because connections on
// different threads may read it while it is being replaced.
std::atomic<IBusyWaitObserver*> g_busyObserver{nullptr};

} // namespace

// Returns the previous observer so that a caller can restore it. The pointer is not owned here, so
// the observer must outlive its use.
IBusyWaitObserver* SetBusyWaitObserver(IBusyWaitObserver* observer)
{
    return g_busyObserver.exchange(observer);
}

// SQLite passes the number of earlier calls for the same lock. Returning 0 gives up and the
// statement fails as busy; returning 1 tries the lock again.
int CSqliteConnection::OnBusy(void* self, int count)
{
    auto* connection = static_cast<CSqliteConnection*>(self);
    const auto now = std::chrono::steady_clock::now();
    // One statement can meet several locks, each counted from 0. The clock restarts for each,
    // while m_waiting keeps the observer from being told again.
    if (count == 0) {
        connection->m_waitStarted = now;
        if (!connection->m_waiting) {
            connection->m_waiting = true;
            if (IBusyWaitObserver* observer = g_busyObserver.load()) observer->BusyWaitBegins();
        }
    }
    // Elapsed time is measured rather than summed from the sleeps. Those double after every second
    // call: 1, 1, 2, 2, 4, 4 up to 32, 32 ms, 126 ms in all, then 50 ms each.
    if (now - connection->m_waitStarted >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    // Short sleeps first: most locks are held for a moment only.
    sqlite3_sleep(count < 12 ? 1 << (count / 2) : 50);
    return 1;
}

int CSqliteConnection::OnTrace(unsigned type, void* self, void*, void* sql)
{
    // Statements of a trigger program come as comments ("-- ...").
    const char* text = static_cast<const char*>(sql);
    if (type == SQLITE_TRACE_STMT && !(text && text[0] == '-' && text[1] == '-'))
        ++static_cast<CSqliteConnection*>(self)->m_statementsStarted;
    return 0;
}

void CSqliteConnection::EndBusyWait()
{
    if (!m_waiting) return;
    m_waiting = false;
    if (IBusyWaitObserver* observer = g_busyObserver.load()) observer->BusyWaitEnds();
}

int CSqliteConnection::Step(sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    EndBusyWait();
    return rc;
}

int CSqliteConnection::Exec(const char* sql)
{
    // The qualified name calls the base class; a plain Exec would call this method again without
    // end.
    const int rc = CSqliteDb::Exec(sql);
    EndBusyWait();
    return rc;
}

std::unique_ptr<sqlite::CSqliteStatement> CSqliteConnection::TakeStatement(const std::string& sql)
{
    // Searches from the newest entry. The statement leaves the list while it is in use, so a
    // second command with the same text gets null here instead of sharing it.
    for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) {
        if (it->first != sql) continue;
        auto stmt = std::move(it->second);
        // The base of a reverse iterator points one element past it, so the next one's base is the
        // found element itself.
        m_kept.erase(std::next(it).base());
        return stmt;
    }
    return nullptr;
}

void CSqliteConnection::KeepStatement(std::string sql, std::unique_ptr<sqlite::CSqliteStatement> stmt)
{
    // Reset ends the run, and with it the locks it may hold, but leaves the bound values in place;
    // they need clearing separately.
    sqlite3_reset(stmt->Handle());
    sqlite3_clear_bindings(stmt->Handle());
    // When 16 statements are held, the front one goes: it was put back longest ago.
    if (m_kept.size() == kKeptStatements) m_kept.erase(m_kept.begin());
    m_kept.emplace_back(std::move(sql), std::move(stmt));
}

int CSqliteConnection::Open(const std::string& path, bool readOnly, bool immutable)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. NOMUTEX
    // drops SQLite's own locking of the connection, so the one-thread rule must be kept by
    // callers.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    int rc = immutable ? CSqliteDb::Open(ImmutableUri(path), flags | SQLITE_OPEN_URI, kBusyTimeoutMs)
                       : CSqliteDb::Open(path, flags, kBusyTimeoutMs);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(Handle(), 1);
        // A connection has a single busy handler, so this replaces one set earlier, including a
        // plain time-out.
        sqlite3_busy_handler(Handle(), &CSqliteConnection::OnBusy, this);
        sqlite3_trace_v2(Handle(), SQLITE_TRACE_STMT, &CSqliteConnection::OnTrace, this);
        // SQLite keeps this setting per connection, so it is made on every open, and its failure
        // fails the open.
        rc = Exec("PRAGMA foreign_keys = ON");
    }
    return rc;
}

int BindValue(sqlite3_stmt* stmt, int index, const CDbValue& value)
{
    switch (value.Type()) {
    case DbValueType::Null: return sqlite3_bind_null(stmt, index);
    case DbValueType::Integer: return sqlite3_bind_int64(stmt, index, value.GetInteger());
    case DbValueType::Double:
    case DbValueType::Date: return sqlite3_bind_double(stmt, index, value.GetDouble());
    case DbValueType::Text: {
        std::string text = win::Utf16ToUtf8(value.GetText());
        // The text is a local string, so SQLite must take its own copy. The explicit length keeps
        // zero characters inside the text.
        return sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    case DbValueType::Blob:
        // A null pointer would bind NULL: zero bytes are a value.
        if (value.GetBytes().empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
        return sqlite3_bind_blob64(stmt, index, value.GetBytes().data(), value.GetBytes().size(), SQLITE_TRANSIENT);
    }
    return SQLITE_MISUSE;
}

bool IsRowChangingStatement(std::string_view sql)
{
    size_t i = 0;
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    size_t start = i;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
    // The whole run of letters is compared, so INSERTED does not pass for INSERT.
    std::string_view keyword = sql.substr(start, i - start);
    for (std::string_view k : {"INSERT", "UPDATE", "DELETE", "REPLACE"})
        if (win::EqualNoCase(keyword, k)) return true;
    return false;
}

} // namespace db
