// SQLite connections as platform/db opens them, used only inside
// platform/db. A connection is shared by its session, the session's commands
// and their rowsets, so that it closes after the last of them. Not
// thread-safe: one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "platform/db/CDatabaseLock.h"
#include "platform/db/CDbValue.h"
#include "platform/sqlite/CSqliteDb.h"
#include "platform/sqlite/CSqliteStatement.h"
#include "platform/win/WinTypes.h"

namespace db {

// How long a statement waits for another connection's lock before failing.
inline constexpr int kBusyTimeoutMs = 5000;

// What a data source shares with its sessions.
struct CDataSourceState {
    std::string path; // UTF-8
    bool readOnly = true;
    // Read as a file nobody changes: a database in write-ahead logging in a
    // folder this process can't write, where SQLite can't make the index
    // it would share with writers, and no log exists to be read.
    bool immutable = false;
    // Shared while the data source or any of its sessions is open.
    mutable CDatabaseLock lock;
};

// A connection as this layer opens it.
class CSqliteConnection : public sqlite::CSqliteDb {
public:
    // Opens an existing database file with extended result codes, foreign
    // keys on and the busy time-out set. Returns SQLite's code.
    int Open(const std::string& path, bool readOnly, bool immutable = false);
    // Steps a statement, or runs statements, of this connection; a wait for
    // another program's lock on the way is shown to the busy observer.
    int Step(sqlite3_stmt* stmt);
    int Exec(const char* sql);
    // How many statements this connection has started (statements run by
    // triggers not counted): tests and benchmarks count queries with it.
    unsigned long GetStatementsStarted() const { return m_statementsStarted; }
    // Statements that return no rows are kept, reset and unbound, for the
    // next command of the same text, so that a row written again and again
    // is not compiled again each time; the least recently used goes first.
    std::unique_ptr<sqlite::CSqliteStatement> TakeStatement(const std::string& sql);
    void KeepStatement(std::string sql, std::unique_ptr<sqlite::CSqliteStatement> stmt);

private:
    static constexpr size_t kKeptStatements = 16;
    std::vector<std::pair<std::string, std::unique_ptr<sqlite::CSqliteStatement>>> m_kept; // newest last
    static int OnBusy(void* self, int count);
    static int OnTrace(unsigned type, void* self, void* stmt, void* sql);
    void EndBusyWait();

    bool m_waiting = false;
    unsigned long m_statementsStarted = 0;
    std::chrono::steady_clock::time_point m_waitStarted;
};

// The HRESULT for SQLite's result code (and its message).
HRESULT SqliteResultToHResult(int rc, const char* message);

// Binds one parameter value (texts as UTF-8, dates as OLE date numbers).
int BindValue(sqlite3_stmt* stmt, int index, const CDbValue& value);

// The first keyword of a statement says whether it changes rows itself.
bool IsRowChangingStatement(std::string_view sql);

} // namespace db
