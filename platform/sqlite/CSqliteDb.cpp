/*
 * Holds at most one connection: opening closes the earlier one first, and closing nulls the
 * handle, so closing again does nothing.
 */
#include "platform/sqlite/CSqliteDb.h"

namespace sqlite {

int CSqliteDb::Open(const std::string& path, int flags, int busyTimeoutMs)
{
    Close();
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(m_db, busyTimeoutMs);
    return rc;
}

void CSqliteDb::Close()
{
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

} // namespace sqlite
