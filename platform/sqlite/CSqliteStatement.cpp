/*
 * Compiles SQL into one held statement, releasing the earlier one first.
 */
#include "platform/sqlite/CSqliteStatement.h"

namespace sqlite {

int CSqliteStatement::Prepare(sqlite3* db, std::string_view sql, const char** pTail, unsigned flags)
{
    Finalize();
    // The length is passed because a string_view need not end in a null character.
    return sqlite3_prepare_v3(db, sql.data(), int(sql.size()), flags, &m_stmt, pTail);
}

void CSqliteStatement::Finalize()
{
    if (m_stmt != nullptr) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

} // namespace sqlite
