#include "platform/db/CSqliteConnection.h"

#include <cctype>

#include "platform/win/WinString.h"

namespace db {

int CSqliteConnection::Open(const std::string& path, bool readOnly)
{
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    int rc = CSqliteDb::Open(path, flags, kBusyTimeoutMs);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(Handle(), 1);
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
        return sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    }
    return SQLITE_MISUSE;
}

bool IsRowChangingStatement(std::string_view sql)
{
    size_t i = 0;
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    size_t start = i;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
    std::string_view keyword = sql.substr(start, i - start);
    for (std::string_view k : {"INSERT", "UPDATE", "DELETE", "REPLACE"})
        if (win::EqualNoCase(keyword, k)) return true;
    return false;
}

} // namespace db
