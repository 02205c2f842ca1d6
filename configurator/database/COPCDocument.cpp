/*
 * Runs an open configuration database as one document: it opens, closes and compacts the
 * connection, builds the item tree over it and carries out inserts, edits, saves and deletions.
 * Opening and closing the database start and stop the bookkeeping of deletions and change
 * sequences through the event methods. An edit goes from InsertItem or BeginEditItem through
 * SetItemValue into the item's edit buffer, and SaveItem stores it through CommitItem. Deletion
 * records and sequence values are written when a batch ends, or at once when none is active. Views
 * follow through the hints of UpdateAllViews.
 */
#include "configurator/database/COPCDocument.h"

#include <algorithm>

#include "configurator/database/ConfigStrings.h"
#include "configurator/database/IConfigUI.h"
#include "configurator/database/ValueTypes.h"

namespace configdb {

namespace {

COPCDocument* g_document = nullptr;

} // namespace

COPCDocument::COPCDocument()
{
    g_document = this;
    m_database.SetEvents(this);
    m_transactions.SetDocument(this);
}

COPCDocument::~COPCDocument()
{
    m_transactions.ReleaseAll(true);
    // The tree's objects were built on m_database, so they go before it closes. The events stay
    // connected until Close has returned, so that OnDatabaseClosed can still be reached.
    m_root.reset();
    m_database.Close();
    m_database.SetEvents(nullptr);
    // A document constructed later has already taken the pointer over and must keep it.
    if (g_document == this) g_document = nullptr;
}

COPCDocument* COPCDocument::GetDocument() { return g_document; }

void COPCDocument::RegisterBuiltInEnums()
{
    RegisterDocumentEnums();
    CEnumConversions::RegisterBuiltInEnums();
}

// ---- Database life cycle ----

bool COPCDocument::OpenDatabase(const std::string& path)
{
    CloseDatabase();
    bool opened = false;
    try {
        opened = m_database.Open(path);
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
    }
    // Runs after a failed open as well: the old tree is gone either way, and a new root is made
    // only if there is a connection.
    ResetForDatabase();
    return opened;
}

void COPCDocument::CloseDatabase()
{
    m_transactions.ReleaseAll(true);
    m_transactions.SetDocument(this);
    // These are plain pointers into the tree and would dangle once the root is freed.
    m_referenceLevels.clear();
    m_root.reset();
    m_database.Close();
}

// Compacts the data source while it is detached from the database object, then attaches it again
// and rebuilds the tree. It refuses when there is no connection, when the database is read-only
// and while a batch is active. Pending deletions and sequence values are written first; if that
// fails, the connection and tree stay as they were.
bool COPCDocument::CompactOpenDatabase()
{
    if (!m_database.IsConnected() || m_database.IsReadOnly() || m_transactions.IsActive()) return false;
    try {
        m_deleted.Flush();
        m_modified.WriteAll();
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        return false;
    }
    m_deleted.ClearDeletedObjects(1);
    m_deleted.CleanupSequences();
    // The name is read while the source is still attached, because AttachDataSource needs it
    // afterwards.
    std::string name;
    m_database.GetDataSourceName(name);
    m_referenceLevels.clear();
    m_root.reset();
    std::unique_ptr<db::CDataSource> source = m_database.DetachDataSource();
    UpdateAllViews(HINT_TREE_FREED, nullptr);
    const HRESULT hr = source->Compact();
    std::optional<COLEDBException> failure;
    // Built before the source is moved away, because the constructor copies the error records from
    // it.
    if (FAILED(hr)) failure.emplace(source.get(), hr);
    try {
        m_database.AttachDataSource(std::move(source), name);
    } catch (const COLEDBException& e) {
        // The first failure is the one reported: an attach error counts only if the compaction
        // itself succeeded.
        if (!failure) failure = e;
    }
    ResetForDatabase();
    if (failure) {
        // Reported only now, when the document is consistent again, with a new tree or with none.
        ReportError(nullptr, *failure);
        return false;
    }
    return true;
}

void COPCDocument::ResetForDatabase()
{
    m_referenceLevels.clear();
    m_root.reset();
    GetTablesDef().ResetFullyLoaded();
    // Views are told after the old tree is freed and before the new root exists, so they must drop
    // their item pointers without following them.
    UpdateAllViews(HINT_TREE_FREED, nullptr);
    if (m_database.IsConnected())
        m_root = std::make_unique<CRootLevel>(&m_database, GetTablesDef().GetTableList().front(),
                                              GetTablesDef().GetRootName(), GetTablesDef().IsRootVisible());
}

void COPCDocument::OnDatabaseOpened(db::CSession& session)
{
    if (m_database.IsReadOnly()) return;
    const auto& tables = GetTablesDef().GetTableList();
    // Without a table that has a sequence column there is nothing to track, and neither m_deleted
    // nor m_modified is set up.
    if (std::none_of(tables.begin(), tables.end(), [](auto* t) { return t->GetSequenceColumn() != nullptr; })) return;
    m_deleted.ReadTableIDs(session);
    m_modified.SetSession(&session);
    for (CDataAccessBase* table : tables) {
        if (table->IsClone() || table->GetSequenceColumn() == nullptr) continue;
        m_modified.ResyncTableSequence(*table);
        m_deleted.RegisterTable(table->GetTableName());
        m_deleted.UpdateDeletionSequence(table->GetDeletedSeqName());
    }
    m_deleted.ClearDeletedObjects(1);
}

void COPCDocument::OnDatabaseClosed()
{
    m_modified.Close();
    m_deleted.Close();
}

// ---- Batches ----

void COPCDocument::OnBeginBatch()
{
    // DeleteItem reads m_batchError after closing its scope, so an error left from an earlier
    // batch must not remain.
    m_batchError.reset();
    UpdateAllViews(HINT_BATCH_BEGINS, nullptr);
}

void COPCDocument::OnEndBatch(int)
{
    // Runs from the closing transaction object: a failure is kept for the
    // operation that closed it and reported.
    try {
        m_deleted.Flush();
        m_modified.WriteAll();
    } catch (const COLEDBException& e) {
        m_batchError = e;
        ReportError(nullptr, e);
    }
    // Sent after a failed write too, so that views which saw HINT_BATCH_BEGINS also see the end.
    UpdateAllViews(HINT_BATCH_ENDS, nullptr);
}

void COPCDocument::ReportError(CTagItem*, const COLEDBException& e)
{
    // An exception that no layer has added a message to gets the text of string 50011 in front of
    // its records. The text is kept even when m_showErrors is off.
    m_lastError = e.HasMessages() ? e.GetFullText(true) : LoadConfigString(50011) + "\r\n" + e.GetFullText(true);
    if (m_showErrors) ShowError(m_lastError);
}

// ---- Tree objects ----

void COPCDocument::FreeTagObject(CTagItem* item)
{
    if (item == nullptr) return;
    // The root is owned by m_root and not by a parent level; other items are freed by the parent
    // that holds them.
    if (item == m_root.get()) {
        m_root.reset();
        return;
    }
    if (CTagLevel* parent = item->GetParent()) parent->RemoveChild(item);
}

int COPCDocument::GetNameColumn(const CDataAccessBase& table)
{
    return table.GetNameColumnIndex();
}

// Turns a database error into a report and a false result, so that callers walking the tree need
// no handler of their own.
bool COPCDocument::LoadLevelChildren(CTagLevel* level)
{
    try {
        level->EnsureLoaded();
        return true;
    } catch (COLEDBException& e) {
        ReportError(level, e);
        return false;
    }
}

// Finds for each referenced table the level under which its items are reached, by walking the
// table's path down from the root. The walk ends before the first table that is writable or holds
// plain items. For a path root, A, B, C with A and B read-only levels and C writable, the level of
// B is recorded.
void COPCDocument::LoadReferencePaths()
{
    m_referenceLevels.clear();
    for (const auto& entry : GetTablesDef().GetReferenceIndex()) {
        CTagLevel* level = m_root.get();
        for (size_t i = 1; level && i < entry->path.size(); ++i) {
            CDataAccessBase* table = entry->path[i];
            if (!table->IsReadOnly() || table->GetKind() == DAB_KIND_ITEM) break;
            if (!LoadLevelChildren(level)) {
                level = nullptr;
                break;
            }
            // Stays null when no child belongs to the table; the walk then ends and null is
            // recorded.
            CTagLevel* next = nullptr;
            for (const auto& child : level->GetLevels())
                if (child->GetTable() == table) {
                    next = child->AsLevel();
                    break;
                }
            level = next;
        }
        m_referenceLevels[entry->referencedTable] = level;
    }
}

CTagLevel* COPCDocument::LookupItem(const std::string& referencedTable) const
{
    auto it = m_referenceLevels.find(referencedTable);
    // Null means either that the table is not in the map or that its path could not be followed.
    return it == m_referenceLevels.end() ? nullptr : it->second;
}

namespace {

// Loads the children of every child level of level whose table is
// path[index], then goes on below each with the next table of the path.
void LoadPath(COPCDocument& document, CTagLevel* level, const std::vector<CDataAccessBase*>& path, size_t index)
{
    if (index >= path.size()) return;
    for (const auto& child : level->GetLevels()) {
        if (child->GetTable() != path[index]) continue;
        CTagLevel* childLevel = child->AsLevel();
        // A failed load has been reported already; returning leaves the remaining siblings
        // unloaded too.
        if (!document.LoadLevelChildren(childLevel)) return;
        LoadPath(document, childLevel, path, index + 1);
    }
}

} // namespace

void COPCDocument::LoadReferencedTables()
{
    if (!m_root) return;
    for (const auto& entry : GetTablesDef().GetReferenceIndex()) {
        const auto& path = entry->path;
        // Paths start with the root's own table, which is why LoadPath goes on from index 1.
        if (path.empty() || path.front() != m_root->GetTable()) continue;
        if (!LoadLevelChildren(m_root.get())) return;
        LoadPath(*this, m_root.get(), path, 1);
    }
}

// Looks among the tables defined below the parent's table, not among the parent's loaded children,
// so a type is found even if the parent has no child of it yet.
CDataAccessBase* COPCDocument::FindChildTable(CTagItem* parent, UINT typeId)
{
    if (parent == nullptr || parent->GetTable() == nullptr) return nullptr;
    CDABLeaf* node = GetTablesDef().FindTableNode(parent->GetTable()->GetOwnName());
    CDABBranch* branch = node ? node->AsBranch() : nullptr;
    if (branch == nullptr) return nullptr;
    for (const auto& child : branch->GetChildren())
        if (child->GetTable()->GetTypeID() == typeId) return child->GetTable();
    return nullptr;
}

// ---- Item operations ----

CTagItem* COPCDocument::InsertItem(CTagItem* parent, UINT childTypeId)
{
    // FindLevel knows only levels, so a parent that is a plain item gives null and the insert is
    // refused.
    CTagLevel* level = parent ? m_database.FindLevel(parent->GetHandle()) : nullptr;
    if (level == nullptr || !LoadLevelChildren(level)) return nullptr;
    CDataAccessBase* table = FindChildTable(level, childTypeId);
    if (table == nullptr || !m_database.IsConnected()) return nullptr;
    try {
        table->ReadSchemaInfo(*m_database.GetSession());
    } catch (const COLEDBException& e) {
        ReportError(level, e);
        return nullptr;
    }
    CTagItem* item = nullptr;
    try {
        if (table->GetKind() == DAB_KIND_LEVEL) {
            auto child = NewTagLevel();
            child->InitLevel(level, table, nullptr, &m_database, true, nullptr);
            item = level->AdoptChild(std::move(child));
        } else if (table->GetKind() == DAB_KIND_ITEM) {
            auto child = NewTagItem();
            child->InitFromRow(level, table, nullptr, &m_database, true);
            item = level->AdoptChild(std::move(child));
        }
    } catch (const CUserException&) {
        // The user declined or has already seen the failure, so nothing is reported and no view is
        // told.
        return nullptr;
    }
    if (item) {
        UpdateAllViews(HINT_INSERTED, item);
        UpdateAllViews(HINT_EDIT_STATE, item);
    }
    return item;
}

bool COPCDocument::BeginEditItem(CTagItem* item)
{
    if (item == nullptr || !item->BeginEdit()) return false;
    UpdateAllViews(HINT_EDIT_STATE, item);
    return true;
}

// Puts a value into the edit buffer only; the database is untouched until CommitItem. It returns
// false, with the buffer unchanged, when the item is not being edited, the column is unknown or
// the value can't be converted.
bool COPCDocument::SetItemValue(CTagItem* item, const std::string& column, const VARIANT& value)
{
    if (item == nullptr || item->GetEditState() == EDIT_NONE) return false;
    int index = -1;
    const DAB_COLUMN_INFO* info = item->GetTable()->FindColumn(column, &index);
    if (info == nullptr) return false;
    CComVariant converted(value);
    // An empty variant is stored as it is; other values must first take the column's type.
    if (converted.vt != VT_EMPTY && !TryCoerceVariant(converted, DbTypeToVarType(info->binding.wType))) return false;
    (*item->GetEdits())[size_t(index)] = converted;
    return true;
}

void COPCDocument::WriteSequencesOutsideBatch()
{
    // During a batch the values wait for OnEndBatch, which writes them together.
    if (!m_transactions.IsActive()) m_modified.WriteAll();
}

// Fills in the key columns of a new item, gives the row its next change sequence and stores it. It
// returns true even if Commit had nothing to store; stored tells the two apart. Errors are
// rethrown with a message added, for SaveItem to report.
bool COPCDocument::CommitItem(CTagItem* item, bool& stored)
{
    stored = false;
    if (m_database.IsReadOnly() || item->GetEditState() == EDIT_NONE) return false;
    CDataAccessBase* table = item->GetTable();
    try {
        if (item->GetEditState() == EDIT_NEW) {
            CTagItem* parent = item->GetParent();
            CComVariant parentID;
            if (parent) {
                const int index = parent->GetIDIndex();
                // A parent that is itself being edited may hold its ID only in the edit buffer, so
                // that is read first.
                const CValueArray& values =
                    parent->GetEditState() != EDIT_NONE && parent->GetEdits() ? *parent->GetEdits() : parent->GetValues();
                if (index >= 0 && size_t(index) < values.size()) parentID = values[size_t(index)];
            }
            const char* parentColumn = table->GetParentIDColumn();
            const char* recursiveColumn = table->GetRecursiveParentColumn();
            CTagLevel* owner = item->AsLevel() ? item->AsLevel()->GetOwnerLevel() : nullptr;
            // For a level nested in a recursive table, the direct parent goes into the recursive
            // column, while the parent column repeats the owner level's. With a direct parent of
            // ID 12 and an owner whose parent ID is 3, the row gets 12 and 3. Otherwise the
            // recursive column is emptied and the parent column takes the direct parent's ID.
            if (owner && owner != item) {
                if (recursiveColumn) SetItemValue(item, recursiveColumn, parentID);
                const int ownerParent = owner->GetParentIDIndex();
                if (parentColumn && ownerParent >= 0)
                    SetItemValue(item, parentColumn, owner->GetValues()[size_t(ownerParent)]);
            } else {
                if (recursiveColumn) SetItemValue(item, recursiveColumn, CComVariant());
                if (parentColumn) SetItemValue(item, parentColumn, parentID);
            }
            if (const char* idColumn = table->GetIDColumn(); idColumn && *idColumn)
                SetItemValue(item, idColumn, m_database.GetNextID(table->GetTableName()));
        }
        // The change sequence is taken before the row is written; a
        // sequence that can't be read fails the save.
        if (const char* sequence = table->GetSequenceColumn())
            SetItemValue(item, sequence, CComVariant(int(m_modified.GetNextValue(table->GetSequenceName()))));
        stored = item->Commit();
        UpdateAllViews(HINT_EDIT_STATE, item);
        WriteSequencesOutsideBatch();
        return true;
    } catch (COLEDBException& e) {
        // Sequence values already taken are written even though the save failed. A second error
        // here is swallowed so that it can't replace the first.
        try {
            WriteSequencesOutsideBatch();
        } catch (const COLEDBException&) {
        }
        e.AddError(item->GetEditState() == EDIT_NEW ? 50207 : 50208, item->GetTypeName().c_str(),
                   item->GetName(true).c_str());
        // Rethrows the same object, which was caught by reference, so the added message goes
        // along.
        throw;
    }
}

bool COPCDocument::SaveItem(CTagItem* item)
{
    if (item == nullptr) return false;
    m_lastError.clear();
    bool stored = false;
    bool ok = false;
    try {
        ok = CommitItem(item, stored);
    } catch (const COLEDBException& e) {
        ReportError(item, e);
        ok = false;
    } catch (const CUserException&) {
        ok = false;
    }
    if (!ok) {
        // The item remains in edit after a failed save, so its buffer is synchronized instead of
        // being dropped.
        if (item->GetEditState() != EDIT_NONE) item->SyncEditBuffer(true);
        return false;
    }
    UpdateAllViews(stored ? HINT_STORED : HINT_SAVED_UNCHANGED, item);
    m_transactions.NotifyUpdate();
    return true;
}

bool COPCDocument::CancelItemEdit(CTagItem* item)
{
    // View updates below may lead back here; the inner call reports success and leaves the work to
    // the outer one.
    if (m_cancelling) return true;
    if (item == nullptr || item->GetEditState() == EDIT_NONE) return false;
    m_cancelling = true;
    if (item->GetEditState() == EDIT_NEW) {
        item->SetVisible(false);
        // Views are told while the item still exists. It is freed next, and the pointer is cleared
        // so that the last hint doesn't carry a dangling one.
        UpdateAllViews(HINT_REMOVED, item);
        FreeTagObject(item);
        item = nullptr;
    } else {
        item->Cancel();
    }
    UpdateAllViews(HINT_EDIT_STATE, item);
    m_cancelling = false;
    return true;
}

// Deletes the row, records the deletion and then frees the tree object. An item never saved has no
// row, so its edit is cancelled instead. After a database error the item stays in the tree.
bool COPCDocument::DeleteItem(CTagItem* item, bool ownScope)
{
    if (item == nullptr) return false;
    CTransactionOb scope(this, TRANSACTION_DELETE, ownScope);
    if (item->GetEditState() == EDIT_NEW) return CancelItemEdit(item);
    db::CSession* session = m_database.GetSession();
    if (session == nullptr || m_database.IsReadOnly()) return false;
    try {
        // The row and its deletion record go together or not at all: a
        // deletion the server could not see would stay in its address space.
        const bool ownTransaction = !session->IsTransactionOpen();
        // If the caller has a transaction open, the deletion joins it, and committing or aborting
        // is left to the caller.
        if (ownTransaction) {
            HRESULT hr = session->StartTransaction();
            if (FAILED(hr)) ThrowOleDbError(session, hr);
        }
        try {
            LONG id = 0;
            if (!item->Delete()) {
                // A false result from Delete is not reported as an error; the transaction begun
                // here is undone and the item stays.
                if (ownTransaction) session->Abort();
                return false;
            }
            if (item->GetID(id)) m_deleted.RecordDeletion(*item->GetTable(), id);
            if (ownTransaction) {
                HRESULT hr = session->Commit();
                if (FAILED(hr)) ThrowOleDbError(session, hr);
            }
        } catch (...) {
            // The state is checked again because the error may have come from Commit or from a
            // transaction that is no longer open.
            if (ownTransaction && session->IsTransactionOpen()) session->Abort();
            throw;
        }
        if (!m_transactions.IsActive()) m_deleted.Flush();
    } catch (COLEDBException& e) {
        e.AddError(50022, item->GetTypeName().c_str(), item->GetName().c_str());
        ReportError(item, e);
        return false;
    }
    // The hint comes before FreeTagObject, since views receive the item's pointer.
    UpdateAllViews(HINT_REMOVED, item);
    m_transactions.NotifyUpdate();
    FreeTagObject(item);
    if (ownScope) {
        m_batchError.reset();
        // Closing the scope here, not in its destructor, lets OnEndBatch run before m_batchError
        // is read. A false result at this point means that the closing writes failed; the item is
        // already gone from the tree.
        scope.Unregister();
        if (m_batchError) return false;
    }
    return true;
}

} // namespace configdb
