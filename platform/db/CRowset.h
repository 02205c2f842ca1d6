// The rows of a command, read forward one at a time. Values are read by
// column ordinal (1 for the first column), either one by one (GetValue) or
// into the caller's buffers through bindings (GetData), each binding with a
// status: a NULL column is DBSTATUS_S_ISNULL, not an error.
// Not thread-safe: one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/db/CDbErrorInfo.h"
#include "platform/db/CDbValue.h"
#include "platform/db/OleDb.h"

namespace sqlite {
class CSqliteStatement;
}

namespace db {

class CSqliteConnection;

// One column bound into a caller's buffer.
//   DBTYPE_I2, DBTYPE_BOOL (-1 true, 0 false): SHORT; DBTYPE_I4: LONG;
//   DBTYPE_I8: LONGLONG; DBTYPE_R8, DBTYPE_DATE: double;
//   DBTYPE_STR: UTF-8, DBTYPE_WSTR: UTF-16, both zero-terminated in a buffer
//   of cbMaxLen bytes (longer texts are cut, status DBSTATUS_S_TRUNCATED);
//   DBTYPE_VARIANT: an initialised VARIANT (see DbValueToVariant), which
//   the reader clears before filling.
struct CDbBinding {
    DBORDINAL iOrdinal = 0;
    DBTYPE wType = DBTYPE_EMPTY;
    void* pValue = nullptr;
    ULONG cbMaxLen = 0;
    DBSTATUS* pStatus = nullptr; // without it a NULL value fails the row
    ULONG* pLength = nullptr;    // optional: bytes of the whole text
};

class CRowset : public CDbErrorInfo {
public:
    ~CRowset();
    CRowset(const CRowset&) = delete;
    CRowset& operator=(const CRowset&) = delete;

    DBORDINAL GetColumnCount() const;
    std::u16string GetColumnName(DBORDINAL ordinal) const;

    // S_OK on the next row, DB_S_ENDOFROWSET after the last one.
    HRESULT MoveNext();
    // The value of a column of the current row (Null for NULL, Blob for
    // binary data; GetData refuses binary data).
    HRESULT GetValue(DBORDINAL ordinal, CDbValue& value);
    // Reads the current row into the bindings. S_OK; DB_S_ERRORSOCCURRED when
    // a text was cut; DB_E_ERRORSOCCURRED when a value could not be converted
    // or was NULL without a status (the statuses say which).
    HRESULT GetData(const CDbBinding* bindings, size_t count);

private:
    friend class CCommand;
    CRowset(std::shared_ptr<CSqliteConnection> connection, std::unique_ptr<sqlite::CSqliteStatement> stmt);
    HRESULT CheckRowAndOrdinal(DBORDINAL ordinal);

    std::shared_ptr<CSqliteConnection> m_connection;
    std::unique_ptr<sqlite::CSqliteStatement> m_stmt;
    enum class Position { BeforeFirst, OnRow, AfterLast } m_position = Position::BeforeFirst;
};

} // namespace db
