// The configurator's fixed model of the configuration database: one table
// object per table that the item tree shows, arranged in a tree of tables
// that mirrors the tree of items (a device row under the address-space root
// row, a folder row under a device row ...). The three folder tables that
// nest inside themselves are unrolled into six further levels, each served
// by a clone of the folder table object. Built once by the constructor; one
// per database connection. User-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configurator/database/CDataAccessBase.h"

namespace configdb {

class CUpgradeDBManager;
class CTablesDef;

// The table object of the virtual root "Root": no database table.
class CRootDAB final : public CDataAccessBase {
public:
    CRootDAB();
    std::unique_ptr<CDataAccessBase> Clone(const std::string&, const std::string&) const override;
    std::string GetClassText() const override { return "CRootDAB"; }
    HRESULT GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const override;
};

class CDABBranch;

// A node of the relation tree: a table object and its parent node.
class CDABLeaf {
public:
    CDABLeaf(std::unique_ptr<CDataAccessBase> table, CDABBranch* parent) : m_table(std::move(table)), m_parent(parent)
    {
    }
    virtual ~CDABLeaf() = default;
    CDataAccessBase* GetTable() const { return m_table.get(); }
    CDABBranch* GetParent() const { return m_parent; }
    void SetParent(CDABBranch* parent) { m_parent = parent; }
    // The table is of kind root or level (its rows have children).
    bool IsLevelTable() const { return m_table->GetKind() == DAB_KIND_ROOT || m_table->GetKind() == DAB_KIND_LEVEL; }
    virtual CDABBranch* AsBranch() { return nullptr; }

private:
    std::unique_ptr<CDataAccessBase> m_table;
    CDABBranch* m_parent;
};

class CDABBranch final : public CDABLeaf {
public:
    using CDABLeaf::CDABLeaf;
    CDABBranch* AsBranch() override { return this; }
    const std::vector<std::unique_ptr<CDABLeaf>>& GetChildren() const { return m_children; }

private:
    friend class CTablesDef;
    std::vector<std::unique_ptr<CDABLeaf>> m_children;
};

// One entry of the reference index: the columns that refer to one table and
// the path of table objects from the root down to that table.
struct CReferencedTable {
    std::string referencedTable;
    std::vector<CDataAccessBase*> tables; // the referencing table objects
    std::vector<int> columns;             // parallel: the referring column's index
    std::vector<CDataAccessBase*> path;   // Root ... the referenced table
};

class CTablesDef {
public:
    CTablesDef();
    ~CTablesDef();
    CTablesDef(const CTablesDef&) = delete;
    CTablesDef& operator=(const CTablesDef&) = delete;

    // Every table object, clones included, in preorder of the relation tree.
    const std::vector<CDataAccessBase*>& GetTableList() const { return m_tables; }
    CDataAccessBase* FindTable(const std::string& name) const;
    CDABLeaf* FindTableNode(const std::string& name) const;
    // Appends Root ... the named table; nothing for an unknown name.
    void GetTablePath(std::vector<CDataAccessBase*>& path, const std::string& name) const;
    // The column of that name in the first table object of the type.
    const DAB_COLUMN_INFO* FindColumnByType(const std::string& column, UINT typeId) const;
    const CReferencedTable* FindReferencedTable(const std::string& name) const;
    const std::vector<std::unique_ptr<CReferencedTable>>& GetReferenceIndex() const { return m_references; }
    CDataAccessBase* GetAddressSpaceRoot() const { return m_addressSpaceRoot; }
    CDABBranch* GetRootNode() const { return m_root.get(); }
    CUpgradeDBManager* GetUpgradeManager() const { return m_upgradeManager.get(); }
    bool IsRootVisible() const { return m_rootVisible; }
    const std::string& GetRootName() const { return m_rootName; }

    void ResetFullyLoaded();
    void ResetSchemaInfo();
    // Checks every table against the database: false at the first table
    // that is missing (its name in faultyTables, missingColumns empty) or
    // lacks columns (its name alone in faultyTables, the columns listed).
    bool ValidateSchema(db::CSession& session, std::vector<std::string>& missingColumns,
                        std::vector<std::string>& faultyTables);

private:
    CDABLeaf* AddChild(CDABBranch& parent, std::unique_ptr<CDataAccessBase> table);
    void AddChildren(CDABBranch& branch, std::vector<std::unique_ptr<CDataAccessBase>>& pool);
    void UnrollRecursiveTables(CDABBranch& branch);
    std::unique_ptr<CDABBranch> CloneSubtree(const CDABBranch& branch, CDABBranch* newParent,
                                             const std::string& suffix);
    static bool InsertChildByOrder(CDABBranch& parent, std::unique_ptr<CDABLeaf>& node);
    void CollectTables(CDABLeaf& node);
    void Register(CDABLeaf& node);

    std::vector<CDataAccessBase*> m_tables;
    std::vector<std::unique_ptr<CReferencedTable>> m_references;
    bool m_rootVisible = false;
    std::string m_rootName;
    CDataAccessBase* m_addressSpaceRoot = nullptr;
    std::unique_ptr<CUpgradeDBManager> m_upgradeManager;
    std::map<std::string, CDABLeaf*> m_nodes; // by own table name, case-sensitive
    std::unique_ptr<CDABBranch> m_root;
};

} // namespace configdb
