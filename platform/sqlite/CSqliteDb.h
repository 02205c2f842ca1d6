// CSqliteDb: the one owner of an SQLite connection (sqlite3*), closed when
// its owner goes away. Each user opens with its own flags and busy time-out
// and sets its own pragmas after. A failed open keeps the handle SQLite gave
// until Close, so that its message can still be read. Not shared between
// threads unless opened with SQLITE_OPEN_FULLMUTEX.
#pragma once

#include <sqlite3.h>

#include <string>

namespace sqlite {

class CSqliteDb {
public:
    CSqliteDb() = default;
    ~CSqliteDb() { Close(); }
    CSqliteDb(const CSqliteDb&) = delete;
    CSqliteDb& operator=(const CSqliteDb&) = delete;

    // Opens path (UTF-8) with SQLite's open flags, closing what was held
    // first; a statement then waits up to busyTimeoutMs for another
    // connection's lock. Returns SQLite's code.
    int Open(const std::string& path, int flags, int busyTimeoutMs);
    // Statements not yet finalized keep the connection alive until they are.
    void Close();
    // After fork() the child must not touch its parent's connection: it is
    // forgotten without closing, so nothing of the parent's file state
    // changes.
    void Abandon() { m_db = nullptr; }

    sqlite3* Handle() const { return m_db; }
    // Runs statements without parameters or rows (pragmas, scripts).
    int Exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* m_db = nullptr;
};

} // namespace sqlite
