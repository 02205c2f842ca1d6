/*
 * Keeps a stack of open operations for a document, so that a scope holding a transaction object
 * brackets one operation. An object enters the stack through Register and leaves it through
 * Unregister, at the latest in its destructor. On the way the manager calls the document's hooks:
 * the batch begins before the first operation does and ends after the last one has. The object's
 * document pointer is the shared state: the manager clears it on removal, which turns later calls
 * on the object into no-ops.
 */
#include "configurator/database/CTransactionOb.h"

#include <algorithm>

#include "configurator/database/CTablesDef.h"
#include "configurator/database/IConfigDocument.h"

namespace configdb {

CTransactionOb::CTransactionOb(IConfigDocument* document, int kind, bool registerNow) : m_kind(kind)
{
    if (registerNow) Register(document);
}

CTransactionOb::~CTransactionOb()
{
    Unregister();
}

void CTransactionOb::Register(IConfigDocument* document)
{
    if (document == nullptr || document->GetTransactions().Contains(this)) return;
    m_document = document;
    document->GetTransactions().Add(this);
}

void CTransactionOb::Unregister()
{
    if (m_document && m_document->GetTransactions().Contains(this)) m_document->GetTransactions().Remove(this);
}

bool CTransactionOb::IsRegistered() const
{
    return m_document && m_document->GetTransactions().Contains(this);
}

bool CTransactionOb::ReserveIDs(CTagItem* parent, UINT childTypeId, LONG count)
{
    // Zero rows need no table, so this succeeds even for an object that is not registered.
    if (count == 0) return true;
    if (m_document == nullptr) return false;
    CDataAccessBase* table = m_document->FindChildTable(parent, childTypeId);
    if (table == nullptr) return false;
    m_document->ReserveIDs(table->GetTableName(), count);
    return true;
}

void CTransactionOb::ReserveIDsForTable(const std::string& tableName, LONG count)
{
    if (m_document) m_document->ReserveIDs(tableName, count);
}

void CTransactionObjectsManager::Add(CTransactionOb* transaction)
{
    m_open.push_back(transaction);
    if (!m_document) return;
    if (m_open.size() == 1) m_document->OnBeginBatch();
    m_document->OnTransactionBegin(transaction, transaction->m_kind);
}

bool CTransactionObjectsManager::Contains(const CTransactionOb* transaction) const
{
    return std::find(m_open.begin(), m_open.end(), transaction) != m_open.end();
}

void CTransactionObjectsManager::Remove(CTransactionOb* transaction)
{
    if (!Contains(transaction)) {
        transaction->m_document = nullptr;
        return;
    }
    // Objects opened later and still open close first.
    while (m_open.back() != transaction) Remove(m_open.back());
    if (m_document) {
        m_document->OnTransactionEnd(transaction->m_updates, transaction, transaction->m_kind);
        // The object is still on the stack here, so a size of 1 means the last one is closing, and
        // IsActive() stays true during the hooks.
        if (m_open.size() == 1) m_document->OnEndBatch(m_updates);
    }
    m_open.pop_back();
    transaction->m_document = nullptr;
}

bool CTransactionObjectsManager::NotifyUpdate()
{
    if (m_open.empty()) return false;
    ++m_updates;
    // Only the innermost operation counts the update. With A and B open, B's count and the
    // manager's total rise, A's does not.
    m_open.back()->CountUpdate();
    return true;
}

bool CTransactionObjectsManager::HasOperation(const int* kinds, size_t count) const
{
    for (const CTransactionOb* t : m_open)
        if (std::find(kinds, kinds + count, t->m_kind) != kinds + count) return true;
    return false;
}

void CTransactionObjectsManager::ReleaseAll(bool unregister)
{
    if (!m_document) return;
    while (!m_open.empty()) {
        if (unregister) {
            Remove(m_open.back());
        } else {
            // No hooks run here. Clearing the pointer keeps an object that outlives the manager
            // from reaching for it in its destructor.
            m_open.back()->m_document = nullptr;
            m_open.pop_back();
        }
    }
    // Cleared last, because Remove calls the hooks through it.
    m_document = nullptr;
}

} // namespace configdb
