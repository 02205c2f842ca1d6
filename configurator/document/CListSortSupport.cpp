#include "configurator/document/CListSortSupport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "configurator/document/COPCDocument.h"
#include "configurator/database/ValueTypes.h"

namespace configdoc {

using namespace configdb;

namespace {

template <class T> int Order(T x, T y)
{
    return x < y ? -1 : y < x ? 1 : 0;
}

size_t TableNumber(COPCDocument& document, const CTagItem* item)
{
    const auto& list = document.GetTablesDef().GetTableList();
    return size_t(std::find(list.begin(), list.end(), item->GetTable()) - list.begin());
}

// The key strcmp orders as strcoll orders the texts.
std::string CollationKey(const std::string& text)
{
    const size_t length = std::strxfrm(nullptr, text.c_str(), 0);
    std::string key(length, '\0');
    std::strxfrm(key.data(), text.c_str(), length + 1);
    return key;
}

} // namespace

int CListSortSupport::Compare(DWORD first, DWORD second)
{
    const int result = CompareItems(first, second);
    return IsDescending() ? -result : result;
}

int CListSortSupport::CompareItems(DWORD first, DWORD second)
{
    CTagItem* a = m_document.GetDatabase().FindItem(first);
    CTagItem* b = m_document.GetDatabase().FindItem(second);
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    const size_t tableA = TableNumber(m_document, a);
    const size_t tableB = TableNumber(m_document, b);
    if (tableA != tableB) return tableA < tableB ? -1 : 1;
    if (a->GetTable() == nullptr) return 0;
    a->GetTable()->GetColumnsInfo();
    m_document.EnsureColumnDefinitions();
    int sortColumn = -1;
    const CTagLevel* parent = a->GetParent();
    CListViewColumns* columns = parent && parent->GetTable()
                                    ? m_document.GetColumnDefinitions().GetColumns(parent->GetTable()->GetOwnName())
                                    : nullptr;
    if (columns && GetSortKey() > 0) {
        // Clones read their master's columns.
        const CDataAccessBase* table = a->GetTable()->IsClone() ? a->GetTable()->GetMaster() : a->GetTable();
        const auto& list = m_document.GetTablesDef().GetTableList();
        sortColumn = columns->GetTableColumn(UINT(GetSortKey()),
                                             size_t(std::find(list.begin(), list.end(), table) - list.begin()));
    }
    int result = 0;
    if (sortColumn >= 0 && (result = CompareValues(a, b, sortColumn)) != 0) return result;
    for (UINT entry : a->GetTable()->GetListPositionMap()) {
        const int column = int(entry) - 1;
        if (column < 0 || column == sortColumn) continue;
        if ((result = CompareValues(a, b, column)) != 0) break;
    }
    return result;
}

void CListSortSupport::SortHandles(std::vector<DWORD>& handles, bool descending)
{
    const auto& tables = m_document.GetTablesDef().GetTableList();
    auto tableNumber = [&tables](const CDataAccessBase* table) {
        return size_t(std::find(tables.begin(), tables.end(), table) - tables.begin());
    };
    m_document.EnsureColumnDefinitions();
    const CTagItem* first = handles.empty() ? nullptr : m_document.GetDatabase().FindItem(handles.front());
    const CTagLevel* parent = first ? first->GetParent() : nullptr;
    CListViewColumns* columns = parent && parent->GetTable()
                                    ? m_document.GetColumnDefinitions().GetColumns(parent->GetTable()->GetOwnName())
                                    : nullptr;
    // The columns CompareItems compares, in its order: the sort column,
    // then the table's other list columns.
    struct CTableColumns {
        UINT number;
        std::vector<int> columns;
    };
    std::vector<CTableColumns> perTable(1, {UINT(tableNumber(nullptr)), {}}); // the first for no table
    std::map<const CDataAccessBase*, UINT> tableIndex;
    // Kept small: a level may hold a million children.
    struct CKey {
        DWORD handle;
        UINT table;   // the table's number
        UINT columns; // into perTable
    };
    std::vector<CKey> keys;
    keys.reserve(handles.size());
    for (DWORD handle : handles) {
        CKey key{handle, UINT(tables.size()), 0};
        CTagItem* item = m_document.GetDatabase().FindItem(handle);
        if (item && item->GetTable()) {
            auto [entry, added] = tableIndex.try_emplace(item->GetTable(), UINT(perTable.size()));
            if (added) {
                const CDataAccessBase* table = item->GetTable();
                table->GetColumnsInfo();
                int sortColumn = -1;
                if (columns && GetSortKey() > 0)
                    sortColumn = columns->GetTableColumn(UINT(GetSortKey()),
                                                         tableNumber(table->IsClone() ? table->GetMaster() : table));
                CTableColumns& list = perTable.emplace_back(CTableColumns{UINT(tableNumber(table)), {}});
                if (sortColumn >= 0) list.columns.push_back(sortColumn);
                for (UINT position : table->GetListPositionMap()) {
                    const int column = int(position) - 1;
                    if (column >= 0 && column != sortColumn) list.columns.push_back(column);
                }
            }
            key.columns = entry->second;
            key.table = perTable[key.columns].number;
        } else if (item) {
            key.table = perTable[0].number;
        }
        keys.push_back(key);
    }
    // A sort is by table first; children that tie on every column so far
    // are sorted by the next one, its values read only for them, once,
    // texts as collation keys. Stable, and safe with an order that is not
    // strict between mixed types.
    std::vector<UINT> order(keys.size());
    for (size_t index = 0; index < order.size(); ++index) order[index] = UINT(index);
    auto sortRange = [&](auto&& compare, size_t begin, size_t end) {
        std::stable_sort(order.begin() + begin, order.begin() + end, [&](UINT a, UINT b) {
            const int result = compare(a, b);
            return descending ? result > 0 : result < 0;
        });
    };
    // Ranges of order to sort by the column at depth.
    struct CRange {
        size_t begin, end, depth;
    };
    std::vector<CRange> ranges;
    auto addTies = [&](auto&& compare, size_t begin, size_t end, size_t depth) {
        for (size_t start = begin; start < end;) {
            size_t stop = start + 1;
            while (stop < end && compare(order[start], order[stop]) == 0) ++stop;
            if (stop - start > 1) ranges.push_back({start, stop, depth});
            start = stop;
        }
    };
    auto byTable = [&](UINT a, UINT b) {
        return keys[a].table == keys[b].table ? 0 : keys[a].table < keys[b].table ? -1 : 1;
    };
    sortRange(byTable, 0, order.size());
    addTies(byTable, 0, order.size(), 0);
    struct CValue {
        CComVariant value; // empty for a text
        UINT textStart = 0;
        UINT textLength = 0;
        bool isText = false;
    };
    std::vector<CValue> values(keys.size());
    std::string texts;
    while (!ranges.empty()) {
        const CRange range = ranges.back();
        ranges.pop_back();
        const UINT list = keys[order[range.begin]].columns;
        const std::vector<int>& tableColumns = perTable[list].columns;
        if (std::any_of(order.begin() + range.begin, order.begin() + range.end,
                        [&](UINT index) { return keys[index].columns != list; })) {
            // Children of one number but of two tables (clones): as
            // CompareItems takes them, by the first one's columns.
            sortRange([&](UINT a, UINT b) { return CompareItems(keys[a].handle, keys[b].handle); }, range.begin,
                      range.end);
            continue;
        }
        if (range.depth >= tableColumns.size()) continue;
        const int column = tableColumns[range.depth];
        texts.clear();
        for (size_t position = range.begin; position < range.end; ++position) {
            const UINT index = order[position];
            CValue& value = values[index];
            value = CValue();
            m_document.GetItemValue(value.value, m_document.GetDatabase().FindItem(keys[index].handle), column, false);
            if (value.value.vt == VT_BSTR) {
                const std::string text = CollationKey(VariantText(value.value));
                value.isText = true;
                value.textStart = UINT(texts.size());
                value.textLength = UINT(text.size());
                texts += text;
                value.value.Clear();
            }
        }
        // As CompareValues gives it.
        auto byValue = [&](UINT a, UINT b) {
            const CValue& x = values[a];
            const CValue& y = values[b];
            if (x.isText && y.isText) {
                const int result = std::string_view(texts)
                                       .substr(x.textStart, x.textLength)
                                       .compare(std::string_view(texts).substr(y.textStart, y.textLength));
                return result < 0 ? -1 : result > 0 ? 1 : 0;
            }
            if (!x.isText && !y.isText) return CompareVariants(x.value, y.value);
            if (!x.isText && x.value.vt == VT_EMPTY) return -1;
            if (!y.isText && y.value.vt == VT_EMPTY) return 1;
            // A text against another type, rare: read again.
            return CompareValues(m_document.GetDatabase().FindItem(keys[a].handle),
                                 m_document.GetDatabase().FindItem(keys[b].handle), column);
        };
        sortRange(byValue, range.begin, range.end);
        addTies(byValue, range.begin, range.end, range.depth + 1);
        for (size_t position = range.begin; position < range.end; ++position) values[order[position]] = CValue();
    }
    for (size_t index = 0; index < order.size(); ++index) handles[index] = keys[order[index]].handle;
}

int CListSortSupport::CompareValues(CTagItem* first, CTagItem* second, int column)
{
    CComVariant x, y;
    m_document.GetItemValue(x, first, column, false);
    m_document.GetItemValue(y, second, column, false);
    return CompareVariants(x, y);
}

int CListSortSupport::CompareVariants(const VARIANT& x, const VARIANT& y)
{
    if (x.vt == VT_EMPTY || y.vt == VT_EMPTY) return x.vt == y.vt ? 0 : x.vt == VT_EMPTY ? -1 : 1;
    CComVariant a(x), b(y);
    auto both = [&](VARTYPE type) { return TryCoerceVariant(a, type) && TryCoerceVariant(b, type); };
    switch (x.vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT: return both(VT_I4) ? Order(a.lVal, b.lVal) : 0;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT: return both(VT_UI4) ? Order(a.ulVal, b.ulVal) : 0;
    case VT_R4:
    case VT_R8:
    case VT_DECIMAL: return both(VT_R8) ? Order(a.dblVal, b.dblVal) : 0;
    case VT_DATE: return y.vt == VT_DATE ? Order(x.date, y.date) : 0;
    case VT_BOOL: return y.vt == VT_BOOL ? Order(x.boolVal, y.boolVal) : 0;
    case VT_BSTR: {
        if (y.vt != VT_BSTR) return 0;
        const int result = std::strcoll(VariantText(x).c_str(), VariantText(y).c_str());
        return result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    default: return 0;
    }
}

} // namespace configdoc
