#include "configurator/database/CRowSavepoint.h"

#include "configurator/database/COLEDBException.h"
#include "platform/db/CSession.h"

namespace configdb {

namespace {
constexpr char kName[] = "row_write";
}

CRowSavepoint::CRowSavepoint(db::CSession* session) : m_session(session)
{
    if (m_session == nullptr) return;
    const HRESULT hr = m_session->Savepoint(kName);
    if (FAILED(hr)) {
        m_session = nullptr;
        ThrowOleDbError(session, hr);
    }
}

CRowSavepoint::~CRowSavepoint()
{
    // Runs while the row's failure is on its way to the user: that failure
    // is the one reported, so these results are not.
    if (m_session == nullptr) return;
    m_session->RollbackToSavepoint(kName);
    m_session->ReleaseSavepoint(kName);
}

void CRowSavepoint::Release()
{
    if (m_session == nullptr) return;
    db::CSession* session = m_session;
    m_session = nullptr;
    const HRESULT hr = session->ReleaseSavepoint(kName);
    if (FAILED(hr)) {
        COLEDBException e(session, hr);
        session->RollbackToSavepoint(kName);
        session->ReleaseSavepoint(kName);
        throw e;
    }
}

} // namespace configdb
