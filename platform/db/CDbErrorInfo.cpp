/*
 * Turns SQLite result codes and plain messages into the records an object keeps of a failing call.
 * Both AddError forms end in the UTF-16 one, which appends without clearing, so one call can leave
 * several records. An SQLite failure first gets a message and an HRESULT, then takes the same
 * path.
 */
#include "platform/db/CDbErrorInfo.h"

#include <sqlite3.h>

#include "platform/win/ComErrors.h"
#include "platform/db/CSqliteConnection.h"
#include "platform/db/OleDb.h"
#include "platform/win/WinString.h"

namespace db {

HRESULT SqliteResultToHResult(int rc, const char* message)
{
    // The low byte is the primary code, so extended codes share its case: 2067 (a unique
    // constraint) & 0xff is 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: return DB_E_INTEGRITYVIOLATION;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return DB_SEC_E_PERMISSIONDENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DB_E_TABLEINUSE;
    case SQLITE_NOMEM: return E_OUTOFMEMORY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return STG_E_INVALIDHEADER;
    case SQLITE_FULL: return STG_E_MEDIUMFULL;
    case SQLITE_CANTOPEN: return STG_E_ACCESSDENIED;
    case SQLITE_MISMATCH: return DB_E_CANTCONVERTVALUE;
    case SQLITE_RANGE: return DB_E_BADORDINAL;
    case SQLITE_TOOBIG: return DB_E_DATAOVERFLOW;
    case SQLITE_ERROR:
        // SQLite reports a missing table with the general SQLITE_ERROR; only the message tells it
        // apart.
        if (message && std::string_view(message).starts_with("no such table")) return DB_E_NOTABLE;
        return DB_E_ERRORSINCOMMAND;
    default: return E_FAIL;
    }
}

HRESULT CDbErrorInfo::AddError(HRESULT hr, std::u16string description, LONG nativeError)
{
    m_errors.push_back({hr, kErrorSource, std::move(description), nativeError});
    return hr;
}

HRESULT CDbErrorInfo::AddError(HRESULT hr, const std::string& utf8Description, LONG nativeError)
{
    return AddError(hr, win::Utf8ToUtf16(utf8Description), nativeError);
}

HRESULT CDbErrorInfo::AddSqliteError(sqlite3* db, int rc)
{
    // The connection's message belongs to its last call; take it only when
    // that call is the one that failed.
    const char* message = (db && sqlite3_extended_errcode(db) == rc) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // Extended busy codes match too; the record still keeps the full rc as its native error.
    if ((rc & 0xff) == SQLITE_BUSY)
        message = "Another program is writing to the database. Try again when it has finished.";
    return AddError(SqliteResultToHResult(rc, message), std::string(message), rc);
}

} // namespace db
