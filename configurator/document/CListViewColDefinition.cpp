/*
 * Merges the columns of sibling tables into one set per level, answers lookups of width, order,
 * visibility and sorting, and keeps the user's layout in the registry. BuildAll has AddView build
 * a set for each level table with children and then loads the saved values over the defaults. The
 * accessors resolve a table name, find its set and then the column by key; lookups of an unknown
 * name or key yield -1, false or null. Changes stay in memory until SaveAll, which the destructor
 * calls. The CTablesDef given to BuildAll is kept by pointer, so it must outlive the lookups.
 */
#include "configurator/document/CListViewColDefinition.h"

#include <algorithm>
#include <cstdio>

#include "configurator/database/RegistryOptions.h"
#include "platform/registry/CRegKey.h"
#include "platform/registry/Registry.h"
#include "platform/win/WinString.h"

namespace configdoc {

using configdb::CDataAccessBase;
using configdb::CTablesDef;
using configdb::DAB_COLUMN_INFO;

namespace {

constexpr DWORD kMagenta = 0x00FF00FF; // RGB(255, 0, 255)

// The table's ordinal in the table list; a clone counts as its master, whose
// columns it shares.
size_t TableNumber(const CTablesDef& tables, const CDataAccessBase& table)
{
    const CDataAccessBase* own = table.IsClone() ? table.GetMaster() : &table;
    const auto& list = tables.GetTableList();
    return size_t(std::find(list.begin(), list.end(), own) - list.begin());
}

// The section key, created when writing; closed (null) when it can't be
// opened.
CRegKey OpenSectionKey(bool write)
{
    const std::string path = "Software\\" + configdb::GetRegistryCompanyKey() + "\\" + configdb::GetProfileName() +
                             "\\" + kListViewColumnsSection;
    CRegKey key;
    if (write)
        key.Create(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE);
    else
        key.Open(HKEY_CURRENT_USER, path, KEY_READ);
    return key;
}

} // namespace

DWORD RegQueryDword(HKEY key, const std::string& name, DWORD defaultValue)
{
    // LoadAll passes a null key when the section does not exist yet, and the values then fall back
    // to their defaults.
    if (key == nullptr) return defaultValue;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A longer value fails with ERROR_MORE_DATA and a shorter one shows in size, so a damaged
    // entry never yields half a number.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return defaultValue;
    return value;
}

bool RegSetDwordOrDelete(HKEY key, const std::string& name, DWORD value, DWORD defaultValue)
{
    if (key == nullptr) return false;
    if (value == defaultValue) {
        const LONG rc = RegDeleteValueA(key, name.c_str());
        // A value that was not there counts as deleted, since its absence already stands for the
        // default.
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    return RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// ---- CListViewColumn ----

int CListViewColumn::GetTableColumn(size_t tableNumber) const
{
    // The slot is one more than the index, so the zeros that resize fills in mean no column: 3
    // gives column 2, while 0 or a number past the end gives -1.
    return tableNumber < tableColumns.size() ? tableColumns[tableNumber] - 1 : -1;
}

std::string CListViewColumn::GetValueNamePrefix(const std::string& setName) const
{
    // Key 57 in the set Device gives Device.00057. with the closing dot. AddTable cuts keys to 16
    // bits, so five digits are enough and the buffer cannot overflow.
    char number[16];
    std::snprintf(number, sizeof number, "%05ld", long(key));
    return setName + "." + number + ".";
}

// ---- CListViewColumns ----

int CListViewColumns::Build(const CTablesDef& tables, const std::string& name)
{
    if (m_built) return int(m_keys.size());
    m_name = name;
    int count = 0;
    configdb::CDABLeaf* node = tables.FindTableNode(name);
    configdb::CDABBranch* branch = node && node->IsLevelTable() ? node->AsBranch() : nullptr;
    if (branch)
        for (const auto& child : branch->GetChildren()) {
            AddTable(tables, *child->GetTable());
            ++count;
        }
    m_built = true;
    return count;
}

// Adds one child table to the set. The first table to bring a key fixes its alignment, visibility
// and order; later ones can only widen the column and record their own column index.
bool CListViewColumns::AddTable(const CTablesDef& tables, const CDataAccessBase& table)
{
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table.GetColumnsInfo(&count);
    if (columns == nullptr) return false;
    std::vector<ULONG> named;
    for (ULONG i = 0; i < count; ++i)
        if (!columns[i].name.empty()) named.push_back(i);
    // The stable sort keeps columns with equal listPosition in table order. The result carries
    // over to m_keys and to the default order numbers.
    std::stable_sort(named.begin(), named.end(),
                     [&](ULONG a, ULONG b) { return columns[a].listPosition < columns[b].listPosition; });
    const size_t number = TableNumber(tables, table);
    for (ULONG i : named) {
        const DAB_COLUMN_INFO& c = columns[i];
        // Tested before the cut to 16 bits, where -1 would turn into the ordinary key 65535.
        if (c.captionId == -1) continue;
        const UINT key = UINT(WORD(c.captionId));
        auto [it, added] = m_columns.try_emplace(key);
        CListViewColumn& column = it->second;
        if (added) {
            column.key = key;
            column.defaultWidth = column.width = int(c.width);
            column.alignment = int(c.listFormat);
            column.defaultVisible = column.visible = c.shown;
            if (c.shown) {
                // Only columns shown by default are numbered, from 0 on and through all tables of
                // the set; hidden ones keep order 0.
                column.defaultOrder = column.order = m_defaultVisibleCount++;
                if (m_defaultVisibleCount == 1) m_firstVisibleKey = int(key);
            }
            m_keys.push_back(key);
        } else if (int(c.width) > column.defaultWidth) {
            // The widest table wins: widths 80, 120 and 100 in turn leave 120.
            column.defaultWidth = column.width = int(c.width);
        }
        if (column.tableColumns.size() <= number) column.tableColumns.resize(number + 1, 0);
        column.tableColumns[number] = int(i) + 1;
    }
    // This also resets the current sort key, so tables must be merged before Load puts the user's
    // choice in place.
    m_sortKey = m_defaultSortKey = m_firstVisibleKey;
    return true;
}

CListViewColumn* CListViewColumns::Find(UINT key)
{
    auto it = m_columns.find(key);
    return it == m_columns.end() ? nullptr : &it->second;
}

int CListViewColumns::GetTableColumn(UINT key, size_t tableNumber) const
{
    auto it = m_columns.find(key);
    return it == m_columns.end() ? -1 : it->second.GetTableColumn(tableNumber);
}

void CListViewColumns::Load(HKEY key)
{
    // Each missing value is replaced by its default, so loading again also discards changes not
    // yet saved. Negative numbers survive the trip through DWORD and back.
    m_sortAscending = RegQueryDword(key, m_name + ".SortAscendant", 1) != 0;
    m_sortKey = int(RegQueryDword(key, m_name + ".SortBy", DWORD(m_defaultSortKey)));
    for (auto& [k, column] : m_columns) {
        const std::string prefix = column.GetValueNamePrefix(m_name);
        column.width = int(RegQueryDword(key, prefix + "Width", DWORD(column.defaultWidth)));
        column.order = int(RegQueryDword(key, prefix + "Order", DWORD(column.defaultOrder)));
        column.visible = RegQueryDword(key, prefix + "Visibility", column.defaultVisible ? 1 : 0) != 0;
    }
}

void CListViewColumns::Save(HKEY key) const
{
    // Failed writes are not reported: the values are the user's layout only.
    RegSetDwordOrDelete(key, m_name + ".SortAscendant", m_sortAscending ? 1 : 0, 1);
    // Only departures from the defaults stay in the registry, so a default changed in the table
    // definitions reaches users who left that value alone.
    RegSetDwordOrDelete(key, m_name + ".SortBy", DWORD(m_sortKey), DWORD(m_defaultSortKey));
    for (const auto& [k, column] : m_columns) {
        const std::string prefix = column.GetValueNamePrefix(m_name);
        RegSetDwordOrDelete(key, prefix + "Width", DWORD(column.width), DWORD(column.defaultWidth));
        RegSetDwordOrDelete(key, prefix + "Order", DWORD(column.order), DWORD(column.defaultOrder));
        RegSetDwordOrDelete(key, prefix + "Visibility", column.visible ? 1 : 0, column.defaultVisible ? 1 : 0);
    }
}

// ---- CListViewColDefinition ----

CListViewColDefinition::~CListViewColDefinition()
{
    SaveAll();
}

int CListViewColDefinition::BuildAll(const CTablesDef& tables)
{
    if (m_built) return int(m_views.size());
    m_tables = &tables;
    int added = 0;
    for (const CDataAccessBase* table : tables.GetTableList())
        if (AddView(table->GetOwnName())) ++added;
    // Loading follows the merging, which sets the defaults that missing values fall back to. A set
    // added later through AddView keeps its defaults until LoadAll runs again.
    LoadAll();
    m_built = true;
    return added;
}

std::string CListViewColDefinition::ResolveViewName(const std::string& name) const
{
    configdb::CDABLeaf* node = m_tables ? m_tables->FindTableNode(name) : nullptr;
    return node ? node->GetTable()->GetTableName() : name;
}

bool CListViewColDefinition::ViewNamesDiffer(const std::string& a, const std::string& b) const
{
    return !win::EqualNoCase(ResolveViewName(a), ResolveViewName(b));
}

bool CListViewColDefinition::AddView(const std::string& tableName)
{
    if (m_tables == nullptr) return false;
    const std::string resolved = ResolveViewName(tableName);
    // A clone resolves to its master's name and so shares the master's set. The set's registry
    // values use the name it was first added under.
    if (m_views.count(resolved)) return true;
    auto columns = std::make_unique<CListViewColumns>();
    if (columns->Build(*m_tables, tableName) == 0) return false;
    m_views[resolved] = std::move(columns);
    // The cache may hold answers of not found that the new set would change.
    m_nameColumns.clear();
    return true;
}

CListViewColumns* CListViewColDefinition::GetColumns(const std::string& name)
{
    auto it = m_views.find(ResolveViewName(name));
    return it == m_views.end() ? nullptr : it->second.get();
}

const std::vector<UINT>* CListViewColDefinition::GetKeys(const std::string& name)
{
    CListViewColumns* columns = GetColumns(name);
    return columns ? &columns->GetKeys() : nullptr;
}

namespace {

// Shared first step of the column accessors; the pointer leads into the set itself, so writing
// through it changes the current layout.
CListViewColumn* FindColumn(CListViewColDefinition& definitions, const std::string& name, UINT key)
{
    CListViewColumns* columns = definitions.GetColumns(name);
    return columns ? columns->Find(key) : nullptr;
}

} // namespace

int CListViewColDefinition::GetWidth(const std::string& name, UINT key)
{
    CListViewColumn* column = FindColumn(*this, name, key);
    return column ? column->width : -1;
}

void CListViewColDefinition::SetWidth(const std::string& name, UINT key, int width)
{
    if (CListViewColumn* column = FindColumn(*this, name, key)) column->width = width;
}

int CListViewColDefinition::GetAlignment(const std::string& name, UINT key)
{
    CListViewColumn* column = FindColumn(*this, name, key);
    return column ? column->alignment : -1;
}

bool CListViewColDefinition::GetVisible(const std::string& name, UINT key, bool& visible)
{
    CListViewColumn* column = FindColumn(*this, name, key);
    // For an unknown column the caller's variable is left as it was, so it needs a value
    // beforehand.
    if (column) visible = column->visible;
    return column != nullptr;
}

bool CListViewColDefinition::SetVisible(const std::string& name, UINT key, bool visible)
{
    CListViewColumn* column = FindColumn(*this, name, key);
    if (column) column->visible = visible;
    return column != nullptr;
}

bool CListViewColDefinition::GetOrder(const std::string& name, UINT key, int& order)
{
    CListViewColumn* column = FindColumn(*this, name, key);
    if (column) order = column->order;
    return column != nullptr;
}

bool CListViewColDefinition::SetOrder(const std::string& name, UINT key, int order)
{
    CListViewColumn* column = FindColumn(*this, name, key);
    if (column) column->order = order;
    return column != nullptr;
}

bool CListViewColDefinition::GetSort(const std::string& name, bool& ascending, int& key)
{
    CListViewColumns* columns = GetColumns(name);
    if (columns == nullptr) return false;
    ascending = columns->IsSortAscending();
    key = columns->GetSortKey();
    return true;
}

bool CListViewColDefinition::SetSort(const std::string& name, bool ascending, int key)
{
    CListViewColumns* columns = GetColumns(name);
    if (columns) columns->SetSort(ascending, key);
    return columns != nullptr;
}

bool CListViewColDefinition::GetNameColumn(const CDataAccessBase& table, int& index)
{
    if (auto known = m_nameColumns.find(&table); known != m_nameColumns.end()) {
        index = known->second.second;
        return known->second.first;
    }
    index = -1;
    CListViewColumns* columns = GetColumns(table.GetParentTableName());
    const bool found = columns != nullptr && m_tables != nullptr;
    // True with index -1 is possible: the set exists, but this table has no column under its first
    // visible key.
    if (found) index = columns->GetTableColumn(UINT(columns->GetFirstVisibleKey()), TableNumber(*m_tables, table));
    m_nameColumns.emplace(&table, std::pair(found, index));
    return found;
}

void CListViewColDefinition::LoadAll()
{
    const CRegKey key = OpenSectionKey(false);
    for (auto& [name, columns] : m_views) columns->Load(key);
}

void CListViewColDefinition::SaveAll() const
{
    // Leaves at once when no set was built, so that destroying an unused object does not create
    // the section.
    if (m_views.empty()) return;
    const CRegKey key = OpenSectionKey(true);
    if (key == nullptr) return;
    for (const auto& [name, columns] : m_views) columns->Save(key);
}

// ---- CBitmapDef ----

void CBitmapDef::Init()
{
    // The constructor runs this version even for a derived class, whose own Init must be called
    // separately.
    m_smallBitmapId = 132;
    m_smallImageWidth = 16;
    m_smallMask = kMagenta;
    m_largeBitmapId = 133;
    m_largeImageWidth = 32;
    m_largeMask = kMagenta;
}

} // namespace configdoc
