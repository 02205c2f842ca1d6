// The writes of one row inside a larger transaction (a batch): they are kept
// when Release() runs and taken back alone otherwise, leaving the rows
// written before them and the transaction open. Without a session (no
// transaction to protect) it does nothing. Throws COLEDBException.
// User-interface thread only.
#pragma once

namespace db {
class CSession;
}

namespace configdb {

class CRowSavepoint {
public:
    explicit CRowSavepoint(db::CSession* session);
    ~CRowSavepoint();
    CRowSavepoint(const CRowSavepoint&) = delete;
    CRowSavepoint& operator=(const CRowSavepoint&) = delete;

    void Release();

private:
    db::CSession* m_session;
};

} // namespace configdb
