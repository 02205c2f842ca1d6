// What the database layer asks of the document that owns it: the item tree
// (CTagItem, CTagLevel) and the transaction objects reach the one document
// through this interface, so that nothing here includes the document. The
// document installs itself while it lives (SetConfigDocument).
// User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/com/oleaut/ComVariant.h"

namespace configdb {

class CDataAccessBase;
class CTablesDef;
class CTagItem;
class CTagLevel;
class CTransactionOb;
class CTransactionObjectsManager;

class IConfigDocument {
public:
    virtual ~IConfigDocument() = default;

    virtual CTablesDef& GetTablesDef() = 0;
    virtual CTransactionObjectsManager& GetTransactions() = 0;
    // The child table of the parent's table with that type id; null when none.
    virtual CDataAccessBase* FindChildTable(CTagItem* parent, UINT typeId) = 0;
    // Reserves count IDs of the table's sequence for a batch.
    virtual void ReserveIDs(const std::string& tableName, LONG count) = 0;

    // The tree objects the document makes (its editions may make their own).
    virtual std::unique_ptr<CTagLevel> NewTagLevel(CTagLevel* parent, CDataAccessBase* table) = 0;
    virtual std::unique_ptr<CTagItem> NewTagItem(CTagLevel* parent, CDataAccessBase* table) = 0;
    // The value of a column default text.
    virtual CComVariant EvaluateDefault(const std::string& text) = 0;
    // The index of the column that names the table's rows; -1 when none.
    virtual int GetNameColumn(const CDataAccessBase& table) = 0;
    // Marks or unmarks an item as cut (an item being freed unmarks itself).
    virtual void SetItemCutMark(CTagItem* item, bool mark) = 0;
    // Ends a pending edit without storing it (a new item leaves the tree).
    virtual bool CancelItemEdit(CTagItem* item) = 0;

    // The first transaction object opened / the last one closed.
    virtual void OnBeginBatch() = 0;
    virtual void OnEndBatch(int updates) = 0;
    virtual void OnTransactionBegin(CTransactionOb* transaction, int kind) = 0;
    virtual void OnTransactionEnd(int updates, CTransactionOb* transaction, int kind) = 0;
};

// The document in use; null while there is none.
IConfigDocument* GetConfigDocument();
// Installs document (not owned); null when it goes.
void SetConfigDocument(IConfigDocument* document);

} // namespace configdb
