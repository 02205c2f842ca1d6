// CSqliteStatement: the one owner of a prepared SQLite statement
// (sqlite3_stmt*), finalized when its owner goes away. Used by one thread at
// a time, like its connection.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace sqlite {

class CSqliteStatement {
public:
    CSqliteStatement() = default;
    ~CSqliteStatement() { Finalize(); }
    CSqliteStatement(const CSqliteStatement&) = delete;
    CSqliteStatement& operator=(const CSqliteStatement&) = delete;

    // Prepares the first statement of sql with SQLite's prepare flags
    // (SQLITE_PREPARE_PERSISTENT for one kept for many uses), finalizing
    // what was held; *pTail (when given) points after it. Returns SQLite's
    // code.
    int Prepare(sqlite3* db, std::string_view sql, const char** pTail = nullptr, unsigned flags = 0);
    void Finalize();
    // After fork(): forgotten without finalizing, like its connection.
    void Abandon() { m_stmt = nullptr; }

    sqlite3_stmt* Handle() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace sqlite
