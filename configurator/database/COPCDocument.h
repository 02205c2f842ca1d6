// The configurator's one document, as far as the database layer needs it:
// it owns the database object (the connection and the item registry), the
// item tree, the change bookkeeping and the transaction objects, and runs
// the item operations (insert, edit, save, cancel, delete) that stamp IDs
// and change sequences in the order the running server relies on. The
// application derives from it and fills the view hooks (UpdateAllViews,
// ReportError). Reachable through GetDocument() while it lives.
// User-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "configurator/database/CChangeTracking.h"
#include "configurator/database/CDBConnect.h"
#include "configurator/database/CEnumConversions.h"
#include "configurator/database/CItemRegistry.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/CTagItem.h"
#include "configurator/database/CTransactionOb.h"
#include "configurator/database/ValueTypes.h"

namespace configdb {

// The document's database object: the connection and the item registry.
class CConfigDatabase : public CDBConnect, public CItemRegistry {
public:
    db::CSession* GetItemSession() const override { return GetSession(); }
};

// Update hints sent to the views.
enum : int {
    HINT_TREE_FREED = 1,
    HINT_INSERTED = 3,
    HINT_STORED = 4,
    HINT_REMOVED = 5,
    HINT_EDIT_STATE = 9,
    HINT_SAVED_UNCHANGED = 10,
    HINT_CUT_MARK = 11,
    HINT_BATCH_BEGINS = 13,
    HINT_BATCH_ENDS = 14,
};

class COPCDocument : public CEnumConversions, public IConnectionEvents {
public:
    COPCDocument();
    ~COPCDocument() override;
    COPCDocument(const COPCDocument&) = delete;
    COPCDocument& operator=(const COPCDocument&) = delete;

    static COPCDocument* GetDocument();

    CConfigDatabase& GetDatabase() { return m_database; }
    CTablesDef& GetTablesDef() { return m_database.GetTablesDef(); }
    CModifiedSequences& GetModifiedSequences() { return m_modified; }
    CDeletedObjects& GetDeletedObjects() { return m_deleted; }
    CTransactionObjectsManager& GetTransactions() { return m_transactions; }
    CRootLevel* GetRootLevel() const { return m_root.get(); }

    // ---- Database life cycle ----
    // Closes what is open, opens path, rebuilds the tree; failures reported.
    bool OpenDatabase(const std::string& path);
    // Ends every open batch, closes the database and drops the tree.
    void CloseDatabase();
    // Compacts the open database: the bookkeeping written, deletion records
    // older than an hour and every "$" row removed (the reopen rebuilds
    // them), the data source taken from the connection, the file compacted
    // and the data source given back; the tree is rebuilt. False (reported)
    // when it could not compact; the database stays open either way.
    bool CompactOpenDatabase();
    // Drops the tree; a new root when a database is connected.
    void ResetForDatabase();
    void OnDatabaseOpened(db::CSession& session) override;
    void OnDatabaseClosed() override;

    // ---- Batches ----
    virtual void OnBeginBatch();
    virtual void OnEndBatch(int updates);
    virtual void OnTransactionOpened(CTransactionOb* transaction, int kind) {}
    virtual void OnTransactionClosed(int updates, CTransactionOb* transaction, int kind) {}

    // ---- Views and reports (the application's) ----
    virtual void UpdateAllViews(int hint, CTagItem* item) {}
    // Shows the failure (when showing is on) and keeps its text.
    virtual void ReportError(CTagItem* item, const COLEDBException& e);
    const std::string& GetLastErrorText() const { return m_lastError; }
    void SetShowErrors(bool show) { m_showErrors = show; }

    // ---- Tree objects ----
    virtual std::unique_ptr<CTagLevel> NewTagLevel() { return std::make_unique<CTagLevel>(); }
    virtual std::unique_ptr<CTagItem> NewTagItem() { return std::make_unique<CTagItem>(); }
    // Takes the object out of its parent and frees it.
    void FreeTagObject(CTagItem* item);
    CComVariant EvaluateDefault(const std::string& text) { return EvaluateColumnDefault(text); }
    int GetNameColumn(const CDataAccessBase& table);
    void SetItemCutMark(CTagItem* item, bool mark) {}
    // Loads a level's children; a failure is reported, false.
    bool LoadLevelChildren(CTagLevel* level);
    // Loads the levels along the path of every referenced table (the rows a
    // reference column may point to): from the root down to the referenced
    // table's level, through read-only level tables only, and keeps the
    // level reached under the referenced table's name (LookupItem).
    void LoadReferencePaths();
    CTagLevel* LookupItem(const std::string& referencedTable) const;
    // Loads every level along each reference path below the root, so that
    // all rows that may be referred to are in memory.
    void LoadReferencedTables();
    // The child table of the parent's table with that type id.
    CDataAccessBase* FindChildTable(CTagItem* parent, UINT typeId);

    // ---- Item operations ----
    // A new child (edit state new, defaults filled) of the table of that type.
    CTagItem* InsertItem(CTagItem* parent, UINT childTypeId);
    bool BeginEditItem(CTagItem* item);
    // Sets a pending value, converted to the column's type; false when the
    // item is not being edited or the value does not convert.
    bool SetItemValue(CTagItem* item, const std::string& column, const VARIANT& value);
    // Stores the pending values: keys, ID and change sequence stamped, the
    // row written, then its "$" value (at once outside a batch).
    bool SaveItem(CTagItem* item);
    bool CancelItemEdit(CTagItem* item);
    // Deletes the item and its subtree from the database and the tree with
    // its deletion record, in a batch of its own when ownScope is set.
    bool DeleteItem(CTagItem* item, bool ownScope = true);

protected:
    void RegisterBuiltInEnums() override;

private:
    bool CommitItem(CTagItem* item, bool& stored);
    void WriteSequencesOutsideBatch();

    CConfigDatabase m_database;
    CModifiedSequences m_modified;
    CDeletedObjects m_deleted;
    CTransactionObjectsManager m_transactions;
    std::unique_ptr<CRootLevel> m_root;
    std::string m_lastError;
    bool m_showErrors = true;
    bool m_cancelling = false;
    std::optional<COLEDBException> m_batchError;
    std::map<std::string, CTagLevel*> m_referenceLevels;
};

} // namespace configdb
