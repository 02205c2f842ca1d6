// The columns of the item list. A level may hold children of several
// tables (a device holds folders and data items), so the column set of a
// level is the union of the columns of its child tables, merged by caption
// id (the column key). CListViewColDefinition keeps one CListViewColumns per
// level table, built once from the table definitions; each column keeps its
// default and current width, order and visibility and, per table, which of
// that table's columns it shows. The current values live per user under the
// registry section "ListView_Columns" as REG_DWORD values; a value equal to
// its default is deleted instead, and nothing is written before the
// definitions are saved (when they are destroyed).
// CBitmapDef records the bitmaps of the item images.
// User-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "configurator/database/CTablesDef.h"
#include "platform/registry/Registry.h"
#include "platform/win/WinTypes.h"

namespace configdoc {

class CListViewColumns;

struct CListViewColumn {
    int defaultOrder = 0;
    int defaultWidth = 0;
    bool defaultVisible = false;
    UINT key = 0;
    int width = 0;
    int alignment = 0;
    bool visible = false;
    int order = 0;
    // By table number: 1 + the table's column index, 0 where it lacks the key.
    std::vector<int> tableColumns;

    // The table's column index; -1 when the table lacks the key.
    int GetTableColumn(size_t tableNumber) const;
    // Value names: N.KKKKK.Width and so on.
    std::string GetValueNamePrefix(const std::string& setName) const;
};

class CListViewColumns {
public:
    // Merges the child tables of the named level table; the number of
    // tables merged (0: no level table or no child).
    int Build(const configdb::CTablesDef& tables, const std::string& name);
    bool AddTable(const configdb::CTablesDef& tables, const configdb::CDataAccessBase& table);
    int GetTableColumn(UINT key, size_t tableNumber) const;
    void Load(HKEY key);
    void Save(HKEY key) const;

    const std::string& GetName() const { return m_name; }
    const std::vector<UINT>& GetKeys() const { return m_keys; }
    CListViewColumn* Find(UINT key);
    int GetSortKey() const { return m_sortKey; }
    bool IsSortAscending() const { return m_sortAscending; }
    void SetSort(bool ascending, int key)
    {
        m_sortAscending = ascending;
        m_sortKey = key;
    }
    int GetFirstVisibleKey() const { return m_firstVisibleKey; }

private:
    bool m_built = false;
    std::string m_name;
    std::map<UINT, CListViewColumn> m_columns;
    std::vector<UINT> m_keys;
    int m_sortKey = 0;
    int m_defaultSortKey = 0;
    bool m_sortAscending = true;
    int m_firstVisibleKey = 0;
    int m_defaultVisibleCount = 0;
};

class CListViewColDefinition {
public:
    CListViewColDefinition() = default;
    // Saves the current values.
    ~CListViewColDefinition();
    CListViewColDefinition(const CListViewColDefinition&) = delete;
    CListViewColDefinition& operator=(const CListViewColDefinition&) = delete;

    // Once: a set for every level table of the list, then the registry
    // values; the number of sets.
    int BuildAll(const configdb::CTablesDef& tables);
    bool AddView(const std::string& tableName);
    CListViewColumns* GetColumns(const std::string& name);
    const std::vector<UINT>* GetKeys(const std::string& name);

    int GetWidth(const std::string& name, UINT key);
    void SetWidth(const std::string& name, UINT key, int width);
    int GetAlignment(const std::string& name, UINT key);
    bool GetVisible(const std::string& name, UINT key, bool& visible);
    bool SetVisible(const std::string& name, UINT key, bool visible);
    bool GetOrder(const std::string& name, UINT key, int& order);
    bool SetOrder(const std::string& name, UINT key, int order);
    bool GetSort(const std::string& name, bool& ascending, int& key);
    bool SetSort(const std::string& name, bool ascending, int key);

    // The table's column that names its rows: the first visible key of the
    // set of its parent table; -1 when the table lacks it.
    bool GetNameColumn(const configdb::CDataAccessBase& table, int& index);

    void LoadAll();
    void SaveAll() const;

    // The canonical table name of a table (a clone's master), else the name.
    std::string ResolveViewName(const std::string& name) const;
    bool ViewNamesDiffer(const std::string& a, const std::string& b) const;

private:
    const configdb::CTablesDef* m_tables = nullptr;
    std::map<std::string, std::unique_ptr<CListViewColumns>> m_views;
    // GetNameColumn's answers by table (a set's first visible key is fixed
    // once built); dropped when a set is added.
    std::unordered_map<const configdb::CDataAccessBase*, std::pair<bool, int>> m_nameColumns;
    bool m_built = false;
};

// The registry section of the column values.
inline constexpr char kListViewColumnsSection[] = "ListView_Columns";
// A REG_DWORD value, or the default when it is missing, of another type or
// there is no key.
DWORD RegQueryDword(HKEY key, const std::string& name, DWORD defaultValue);
// Deletes the value when it equals the default, else writes it.
bool RegSetDwordOrDelete(HKEY key, const std::string& name, DWORD value, DWORD defaultValue);

// The bitmaps of the item images: small and large strip with their image
// widths and mask colour.
class CBitmapDef {
public:
    CBitmapDef() { Init(); }
    virtual ~CBitmapDef() = default;
    virtual void Init();

    int m_smallBitmapId = -1;
    int m_smallImageWidth = 0;
    DWORD m_smallMask = 0;
    int m_largeBitmapId = -1;
    int m_largeImageWidth = 0;
    DWORD m_largeMask = 0;
};

} // namespace configdoc
