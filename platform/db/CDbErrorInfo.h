// The error records of the database layer. Every object of the layer keeps
// the records of its last failing call; a method returns its HRESULT and the
// caller reads the records from the same object (GetErrorRecords) to report
// them. A call that starts clears the records of the call before it.
// Not thread-safe: an object is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

struct sqlite3;

namespace db {

// Source name of every record the layer writes.
inline constexpr char16_t kErrorSource[] = u"Velmora SQLite Provider";

struct CDbErrorRecord {
    HRESULT hrError = S_OK;
    std::u16string source;
    std::u16string description;
    LONG nativeError = 0; // SQLite's extended result code, errno, or 0
};

class CDbErrorInfo {
public:
    const std::vector<CDbErrorRecord>& GetErrorRecords() const { return m_errors; }
    void ClearErrorRecords() { m_errors.clear(); }

protected:
    CDbErrorInfo() = default;
    ~CDbErrorInfo() = default;
    CDbErrorInfo(const CDbErrorInfo&) = default;
    CDbErrorInfo& operator=(const CDbErrorInfo&) = default;

    // Adds a record and returns hr, so that a method can end with
    // "return AddError(...)".
    HRESULT AddError(HRESULT hr, std::u16string description, LONG nativeError = 0);
    HRESULT AddError(HRESULT hr, const std::string& utf8Description, LONG nativeError = 0);
    // A record for SQLite's result code rc (and the connection's message).
    HRESULT AddSqliteError(sqlite3* db, int rc);
    void CopyErrorsFrom(const CDbErrorInfo& other)
    {
        m_errors.insert(m_errors.end(), other.m_errors.begin(), other.m_errors.end());
    }

private:
    std::vector<CDbErrorRecord> m_errors;
};

} // namespace db
