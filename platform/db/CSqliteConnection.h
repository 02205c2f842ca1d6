// Owners of SQLite's handles, used only inside platform/db. A connection is
// shared by its session, the session's commands and their rowsets, so that it
// closes after the last of them. Not thread-safe: one thread at a time.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/db/CDbValue.h"
#include "platform/win/WinTypes.h"

namespace db {

// How long a statement waits for another connection's lock before failing.
inline constexpr int kBusyTimeoutMs = 5000;

// What a data source shares with its sessions.
struct CDataSourceState {
    std::string path;   // UTF-8
    bool readOnly = true;
};

class CSqliteConnection {
public:
    CSqliteConnection() = default;
    ~CSqliteConnection() { Close(); }
    CSqliteConnection(const CSqliteConnection&) = delete;
    CSqliteConnection& operator=(const CSqliteConnection&) = delete;

    // Opens an existing database file with foreign keys on and the busy
    // time-out set. Returns SQLite's code.
    int Open(const std::string& path, bool readOnly);
    void Close();
    sqlite3* Handle() const { return m_db; }

    // Runs statements without parameters or rows (pragmas, DDL scripts).
    int Exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* m_db = nullptr;
};

class CSqliteStatement {
public:
    CSqliteStatement() = default;
    ~CSqliteStatement() { Reset(); }
    CSqliteStatement(const CSqliteStatement&) = delete;
    CSqliteStatement& operator=(const CSqliteStatement&) = delete;

    // Prepares one statement; *pTail (when given) points after it.
    int Prepare(sqlite3* db, const std::string& sql, const char** pTail = nullptr);
    void Reset();
    sqlite3_stmt* Handle() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// The HRESULT for SQLite's result code (and its message).
HRESULT SqliteResultToHResult(int rc, const char* message);

// Binds one parameter value (texts as UTF-8, dates as OLE date numbers).
int BindValue(sqlite3_stmt* stmt, int index, const CDbValue& value);

// The first keyword of a statement says whether it changes rows itself.
bool IsRowChangingStatement(std::string_view sql);

} // namespace db
