// The rows of one copy, cut or drag: each captured row with its table, its
// item path and every column as a name and a value, where a reference
// column carries the item path of the referenced row in place of its ID,
// so that a paste into another database finds the row there by path.
// CDataItem is one row, CDataLevel a level row with its children, and
// CDataStorage the root of one transfer; each is written and read field by
// field through the transfer archive.
// User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configurator/document/CIDSizeInfo.h"
#include "configurator/document/CTransferArchive.h"
#include "configurator/database/CDataAccessBase.h"
#include "configurator/database/CTagItem.h"
#include "configurator/uiseam/IProgressDialog.h"

namespace configdoc {

class COPCDocument;

class CDataItem {
public:
    // The empty record.
    CDataItem() = default;
    // Captures the row of the document; progress may be null. A cancel in
    // the progress throws CUserException.
    CDataItem(configdb::CTagItem* item, COPCDocument& document, configuiseam::IProgressDialog* progress);
    virtual ~CDataItem() = default;
    CDataItem(const CDataItem&) = delete;
    CDataItem& operator=(const CDataItem&) = delete;

    virtual void Write(CArchiveWriter& archive) const;
    virtual void Read(CArchiveReader& archive);

    // Whether the stored column names are those of the table, in number,
    // order and letters.
    bool MatchesColumns(const configdb::CDataAccessBase& table) const;
    // The values of a new row of the table: stored values by column name,
    // reference paths resolved in the document; false when the table has
    // no columns.
    bool BuildInsertValues(const configdb::CDataAccessBase& table, COPCDocument& document,
                           configdb::CValueArray& values) const;
    // The index of the first stored column of that name; -1 when none.
    int FindColumnName(const std::string& name) const;

    const std::string& GetTableName() const { return m_tableName; }
    const std::string& GetSQLTableName() const { return m_sqlTableName; }
    const std::string& GetAccessorClass() const { return m_accessorClass; }
    const std::string& GetItemPath() const { return m_itemPath; }
    UINT GetTypeID() const { return m_typeId; }
    DWORD GetSourceHandle() const { return m_sourceHandle; }
    const std::vector<std::string>& GetColumnNames() const { return m_columnNames; }
    const configdb::CValueArray& GetValues() const { return m_values; }
    // A row given directly (tests and tools): names and values in column order.
    void SetRow(const std::string& tableName, const std::string& sqlTableName, const std::string& accessorClass,
                UINT typeId, const std::string& itemPath, std::vector<std::string> names, configdb::CValueArray values);

private:
    configdb::CValueArray m_values;
    std::vector<std::string> m_columnNames;
    std::string m_accessorClass;
    UINT m_typeId = 0;
    std::string m_itemPath;
    DWORD m_sourceHandle = 0; // in memory only
    std::string m_tableName;
    std::string m_sqlTableName;
};

class CDataLevel : public CDataItem {
public:
    CDataLevel() = default;
    // Captures the level row; with collectChildren also everything below it.
    CDataLevel(configdb::CTagLevel* level, COPCDocument& document, bool collectChildren,
               configuiseam::IProgressDialog* progress);

    void Write(CArchiveWriter& archive) const override;
    void Read(CArchiveReader& archive) override;

    // Captures the children from the document (loading them from the
    // database) unless they were captured; false when they could not be
    // loaded (reported by the document). A cancel leaves no children and
    // throws CUserException.
    bool LoadChildren(COPCDocument& document, configuiseam::IProgressDialog* progress);
    void DeleteChildren();
    // Child items and child levels, through every level below.
    size_t CountAll() const;
    // One under the table of this row and of every row below it.
    void CountByTable(CIDSizeInfo& counts) const;

    const std::vector<std::unique_ptr<CDataItem>>& GetItems() const { return m_items; }
    const std::vector<std::unique_ptr<CDataLevel>>& GetLevels() const { return m_levels; }
    void AddItem(std::unique_ptr<CDataItem> item) { m_items.push_back(std::move(item)); }
    void AddLevel(std::unique_ptr<CDataLevel> level) { m_levels.push_back(std::move(level)); }

private:
    std::vector<std::unique_ptr<CDataItem>> m_items;
    std::vector<std::unique_ptr<CDataLevel>> m_levels;
    bool m_collected = false;
};

class CDataStorage : public CDataLevel {
public:
    // For reading.
    CDataStorage() = default;
    // For writing: the source database is the document's.
    CDataStorage(COPCDocument& document, bool move, DWORD reserved);

    void Write(CArchiveWriter& archive) const override;
    void Read(CArchiveReader& archive) override;

    // Capture a row as a new top-level entry; false when it could not be
    // captured.
    bool AddItem(configdb::CTagItem* item, configuiseam::IProgressDialog* progress);
    bool AddLevel(configdb::CTagLevel* level, bool collectChildren, configuiseam::IProgressDialog* progress);
    using CDataLevel::AddItem;
    using CDataLevel::AddLevel;
    void BeginProgress(configuiseam::IProgressDialog* progress);
    // Captures the children of every top-level level.
    void LoadAll(configuiseam::IProgressDialog* progress);
    // The archive bytes of the storage.
    std::vector<BYTE> Render() const;
    // Reads a block; CArchiveError when it is damaged.
    static std::unique_ptr<CDataStorage> Load(const BYTE* data, size_t size, int maxDepth);

    bool IsMove() const { return m_move; }
    void SetMove(bool move) { m_move = move; }
    // The transfer's token: 0 for a copy; a cut's own number, which a paste
    // echoes to confirm that it completed.
    DWORD GetReserved() const { return m_reserved; }
    const std::string& GetSourcePath() const { return m_sourcePath; }
    void SetSourcePath(const std::string& path) { m_sourcePath = path; }
    COPCDocument* GetDocument() const { return m_document; }

private:
    DWORD m_reserved = 0;
    bool m_move = false;
    std::string m_sourcePath;
    COPCDocument* m_document = nullptr; // borrowed, not written
};

} // namespace configdoc
