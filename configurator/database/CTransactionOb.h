// A transaction object marks one document operation that writes many rows
// (a delete of a subtree, a paste, an import). It is not a database
// transaction: while at least one is open, the change-sequence write-back
// and the deletion-sequence flush wait, and the views are told a batch
// runs; when the last one closes, the bookkeeping is written once. The
// manager (a member of the document) holds the open ones, innermost last.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace configdb {

class IConfigDocument;
class CTagItem;
class CTransactionObjectsManager;

// Operation kinds.
enum : int {
    TRANSACTION_STATION_IMPORT = 0,
    TRANSACTION_MULTIPLY = 10,
    TRANSACTION_PASTE = 20,
    TRANSACTION_DELETE = 30,
    TRANSACTION_CSV_IMPORT = 40,
    TRANSACTION_XML_IMPORT = 50,
    TRANSACTION_MONITOR = 60,
    TRANSACTION_AUTOMATION = 70,
    TRANSACTION_GENERATE = 101,
};

class CTransactionOb {
public:
    CTransactionOb(IConfigDocument* document, int kind, bool registerNow = true);
    virtual ~CTransactionOb();
    CTransactionOb(const CTransactionOb&) = delete;
    CTransactionOb& operator=(const CTransactionOb&) = delete;

    void Register(IConfigDocument* document);
    void Unregister();
    bool IsRegistered() const;
    int GetKind() const { return m_kind; }
    int GetUpdates() const { return m_updates; }
    void CountUpdate() { ++m_updates; }
    // Reserves the IDs of count rows of the child table of that type under
    // the parent; false when there is no such child table.
    bool ReserveIDs(CTagItem* parent, UINT childTypeId, LONG count);
    void ReserveIDsForTable(const std::string& tableName, LONG count);

private:
    friend class CTransactionObjectsManager;
    int m_kind;
    IConfigDocument* m_document = nullptr;
    int m_updates = 0;
};

class CTransactionObjectsManager {
public:
    virtual ~CTransactionObjectsManager() { ReleaseAll(false); }

    void SetDocument(IConfigDocument* document) { m_document = document; }
    void Add(CTransactionOb* transaction);
    bool Contains(const CTransactionOb* transaction) const;
    void Remove(CTransactionOb* transaction);
    bool IsActive() const { return !m_open.empty(); }
    // Counts a stored or removed item; answers whether a batch runs.
    bool NotifyUpdate();
    bool HasOperation(const int* kinds, size_t count) const;
    // Closes every open object, with its hooks when unregister is set.
    void ReleaseAll(bool unregister);
    int GetUpdates() const { return m_updates; }

private:
    std::vector<CTransactionOb*> m_open;
    IConfigDocument* m_document = nullptr;
    int m_updates = 0;
};

} // namespace configdb
