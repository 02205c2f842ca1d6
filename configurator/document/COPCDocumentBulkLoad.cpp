// Reading a whole subtree in bulk: one query per table, the rows grouped by
// parent and hung under the levels already in memory. And the entries of a
// reference list.
#include <deque>

#include "configurator/document/COPCDocument.h"
#include "configurator/document/CTagWrapper.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/CTablesDef.h"
#include "configurator/database/ValueTypes.h"

namespace configdoc {

using configdb::CDABBranch;
using configdb::CDABLeaf;

namespace {

// A key column's value as a whole number; false when it holds none.
bool KeyOf(const CComVariant& value, LONG& key)
{
    // A missing key must stay apart from key 0, so empty and null values are refused before any
    // conversion.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return false;
    // The conversion works on a copy, so the row keeps its value in the column's own type.
    CComVariant copy(value);
    if (!configdb::TryCoerceVariant(copy, VT_I4)) return false;
    key = copy.lVal;
    return true;
}

bool IsTableOrCloneOf(const CDataAccessBase* candidate, const CDataAccessBase* table)
{
    return candidate == table || candidate->GetMaster() == table;
}

} // namespace

// Returns false for a null item, a missing connection or a database error, and true when there is
// simply nothing to load. A COLEDBException ends here, so a failure deeper in the recursion
// reaches the caller as false, with whatever was attached before it still in place.
bool COPCDocument::LoadSubtree(CTagItem* item)
{
    if (item == nullptr || !IsConnected()) return false;
    try {
        CDataAccessBase* table = item->GetTable();
        // For a table with a parent column, the tables below it are read whole, so rows under
        // other items of the same table are loaded too.
        if (table->GetParentIDColumn() != nullptr) {
            CDABLeaf* node = GetTablesDef().FindTableNode(table->GetOwnName());
            if (CDABBranch* branch = node ? node->AsBranch() : nullptr) LoadChildTables(*branch);
            return true;
        }
        CTagLevel* level = item->AsLevel();
        if (level == nullptr) return true;
        level->EnsureLoaded();
        // Levels without a parent column are roots of their own: their
        // children come first, their subtrees after.
        std::deque<CTagLevel*> queued;
        for (const auto& child : level->GetLevels()) {
            CTagLevel* childLevel = child->AsLevel();
            if (childLevel->GetTable()->GetParentIDColumn() != nullptr) {
                if (!LoadSubtree(childLevel)) return false;
            } else {
                childLevel->EnsureLoaded();
                queued.push_back(childLevel);
            }
        }
        for (CTagLevel* child : queued)
            if (!LoadSubtree(child)) return false;
        return true;
    } catch (const COLEDBException&) {
        return false;
    }
}

// Goes from the top down, because rows can only be hung under parents that are already indexed.
// The branch of a clone is not entered: DistributeRows matches clones too and so reaches them from
// the master's side.
void COPCDocument::LoadChildTables(CDABBranch& branch)
{
    for (const auto& child : branch.GetChildren()) {
        BulkLoadTable(*child);
        CDABBranch* sub = child->AsBranch();
        if (sub && child->IsLevelTable() && !child->GetTable()->IsClone()) LoadChildTables(*sub);
    }
}

void COPCDocument::BulkLoadTable(CDABLeaf& node)
{
    CDataAccessBase* table = node.GetTable();
    // The flag keeps a table from being queried twice. It is set only at the end, so an exception
    // on the way leaves the table to be read again.
    if (table->IsFullyLoaded()) return;
    CTagItemDataStore byParent, byRecursiveParent;
    ReadAllRows(*table, byParent, byRecursiveParent);
    CDABBranch* root = GetTablesDef().GetRootNode();
    if (!byParent.IsEmpty()) {
        // Rows keyed by the parent column go first, to the table and its clones. Nested rows
        // follow, to the clones only, since their parents are rows of this same table and must be
        // in memory by then.
        DistributeRows(byParent, *root, table, nullptr);
        if (!byRecursiveParent.IsEmpty()) DistributeRows(byRecursiveParent, *root, nullptr, table);
        // Levels that got no rows of a nested table still have them all.
        if (node.IsLevelTable() && table->HasRecursiveParent() && m_root) MarkRecursiveTableLoaded(*m_root, table);
    }
    table->SetFullyLoaded(true);
}

// Walks all levels in memory from the given one down and records on each the child tables that are
// this table or a clone of it. A level without a table or a branch node records nothing, but its
// children are still visited.
void COPCDocument::MarkRecursiveTableLoaded(CTagLevel& level, CDataAccessBase* table)
{
    CDABLeaf* node = level.GetTable() ? GetTablesDef().FindTableNode(level.GetTable()->GetOwnName()) : nullptr;
    if (CDABBranch* branch = node ? node->AsBranch() : nullptr)
        for (const auto& child : branch->GetChildren())
            if (IsTableOrCloneOf(child->GetTable(), table)) level.AddChildTable(child->GetTable());
    for (const auto& child : level.GetLevels()) MarkRecursiveTableLoaded(*child->AsLevel(), table);
}

void COPCDocument::ReadAllRows(CDataAccessBase& table, CTagItemDataStore& byParent,
                               CTagItemDataStore& byRecursiveParent)
{
    ULONG columns = 0;
    if (table.GetColumnsInfo(&columns) == nullptr || columns == 0) return;
    int recursiveIndex = -1, parentIndex = -1;
    // An index of -1 means the table has no such column, whatever the getter left in it.
    if (table.GetRecursiveParentColumn(&recursiveIndex) == nullptr) recursiveIndex = -1;
    if (table.GetParentIDColumn(&parentIndex) == nullptr) parentIndex = -1;
    // Closes the table on every way out, including a failed row read and an exception.
    struct CCloseOnExit {
        CDataAccessBase& table;
        ~CCloseOnExit() { table.Close(); }
    } closer{table};
    for (bool more = table.OpenAll(*GetDatabase().GetSession()); more; more = table.MoveNext()) {
        auto row = std::make_unique<CValueArray>();
        if (!table.ReadRow(*row)) break;
        LONG key = 0;
        // The recursive parent wins: a row with recursive parent 7 and parent 2 is stored under 7
        // only, and under 2 if the recursive parent is null. A row with neither key is dropped.
        if (recursiveIndex >= 0 && KeyOf((*row)[size_t(recursiveIndex)], key))
            byRecursiveParent.AddRow(key, std::move(row));
        else if (parentIndex >= 0 && KeyOf((*row)[size_t(parentIndex)], key))
            byParent.AddRow(key, std::move(row));
    }
}

// Walks the definition tree depth first and stops once the store is empty. With a cloneTarget only
// its clones match and table is ignored.
void COPCDocument::DistributeRows(CTagItemDataStore& store, CDABBranch& branch, CDataAccessBase* table,
                                  CDataAccessBase* cloneTarget)
{
    for (const auto& child : branch.GetChildren()) {
        if (store.IsEmpty()) return;
        CDataAccessBase* childTable = child->GetTable();
        const bool matches = cloneTarget ? childTable->GetMaster() == cloneTarget : IsTableOrCloneOf(childTable, table);
        // Attaching comes before the descent, because deeper nodes look for their parents among
        // the items attached here.
        if (matches) AttachRows(store, *child);
        CDABBranch* sub = child->AsBranch();
        if (sub && child->IsLevelTable() && !store.IsEmpty()) DistributeRows(store, *sub, table, cloneTarget);
    }
}

void COPCDocument::AttachRows(CTagItemDataStore& store, CDABLeaf& node)
{
    CDABBranch* parentNode = node.GetParent();
    if (parentNode == nullptr) return;
    const auto* parents = GetDatabase().GetIndex(parentNode->GetTable()->GetOwnName());
    if (parents == nullptr) return;
    CDataAccessBase* table = node.GetTable();
    // Keys are collected and removed after the loop, as removing them inside could invalidate the
    // iteration over the store.
    std::vector<LONG> attached;
    for (auto& [parentId, rows] : store.GetRows()) {
        CTagItem* parent = parents->Find(parentId);
        CTagLevel* level = parent ? parent->AsLevel() : nullptr;
        if (level == nullptr) continue; // its parent may come with a later node
        // When the level already has this table's children, the rows are not added again, yet
        // their key is still removed from the store.
        if (!level->AddLoadedChildTable(table)) AddChildrenFromRows(*level, table, rows);
        attached.push_back(parentId);
    }
    for (LONG parentId : attached) store.RemoveKey(parentId);
}

// Moves each row into a new child, which is initialised before the level adopts it. The rows left
// behind are empty pointers, so the caller must discard them.
void COPCDocument::AddChildrenFromRows(CTagLevel& level, CDataAccessBase* table, CItemData& rows)
{
    const bool asLevels = table->GetKind() == configdb::DAB_KIND_LEVEL;
    for (auto& row : rows) {
        if (!row) continue;
        if (asLevels) {
            std::unique_ptr<CTagLevel> child = NewTagLevel(&level, table);
            child->InitLevel(&level, table, std::move(row), &GetDatabase(), false, nullptr);
            level.AdoptChild(std::move(child));
        } else {
            std::unique_ptr<CTagItem> child = NewTagItem(&level, table);
            child->InitFromRow(&level, table, std::move(row), &GetDatabase(), false);
            level.AdoptChild(std::move(child));
        }
    }
    level.AddChildTable(table);
}

// ---- Reference lists ----

void AddReferenceEntry(CReferenceEntrySet& set, COPCDocument& document, CTagItem* item, const char* sortColumn)
{
    CTagWrapper entry;
    // The counter gives entries rising keys in order of adding. It advances on every call, even if
    // the entry is later replaced by a column value or rejected.
    entry.sortKey = set.counter++;
    if (item != nullptr) {
        document.BuildLocationPath(entry.text, item);
        CComVariant value;
        LONG key = 0;
        // A usable number in the sort column replaces the counter: the third entry of a fresh
        // count from 0 has key 2, but 10 if its column holds 10. A null or non-numeric value keeps
        // the 2.
        if (sortColumn != nullptr && document.GetItemValueByName(item, sortColumn, value, false) && KeyOf(value, key))
            entry.sortKey = key;
        item->GetID(entry.rowId);
        entry.itemHandle = item->GetHandle();
    } else {
        entry.text = configuiseam::LoadConfigString(50380);
        entry.sortKey = 0;
    }
    // Whether two entries are equal is decided by the set's own comparison, so the entry must be
    // complete before this test.
    if (!set.allowEqualKeys && set.entries.count(entry) != 0) return;
    set.entries.insert(entry);
}

} // namespace configdoc
