/*
 * Orders the rows of an item list by table, then by the chosen sort column, then by the table's
 * other list columns. Compare answers for two handles through CompareItems, reading both values
 * each time. SortHandles sorts a whole vector and reads a column's values only for rows still tied
 * on the columns before it. The two paths must agree on column order and on how values compare, so
 * a change in CompareItems or CompareVariants has to be matched in SortHandles and CSortValues.
 * Compare takes its direction from IsDescending, SortHandles from its parameter.
 */
#include "configurator/document/CListSortSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "configurator/document/COPCDocument.h"
#include "configurator/document/CSortValues.h"
#include "configurator/database/ValueTypes.h"

namespace configdoc {

using namespace configdb;

namespace {

// Uses only the less-than operator, so a NaN on either side counts as a tie.
template <class T> int Order(T x, T y)
{
    return x < y ? -1 : y < x ? 1 : 0;
}

// A table that is not in the list gets the list's size, a number above every listed table's, so
// its rows come last in ascending order.
size_t TableNumber(COPCDocument& document, const CTagItem* item)
{
    const auto& list = document.GetTablesDef().GetTableList();
    return size_t(std::find(list.begin(), list.end(), item->GetTable()) - list.begin());
}

} // namespace

int CListSortSupport::Compare(DWORD first, DWORD second)
{
    const int result = CompareItems(first, second);
    // The whole result is negated, so descending order reverses the tables as well as the values.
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
    // Column definitions belong to the parent's table, because one list can mix rows of several
    // child tables. GetTableColumn then turns the sort key into a column of this row's own table;
    // without a key or a parent table sortColumn stays -1 and only the list positions decide.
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
        // Entries count from one: 3 means column 2, and 0 becomes -1 and is skipped. The sort
        // column was compared above and need not be read again.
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
    // The first handle speaks for all of them, so the handles must be children of one level. If it
    // finds no item, no sort column applies.
    const CTagItem* first = handles.empty() ? nullptr : m_document.GetDatabase().FindItem(handles.front());
    const CTagLevel* parent = first ? first->GetParent() : nullptr;
    CListViewColumns* columns = parent && parent->GetTable()
                                    ? m_document.GetColumnDefinitions().GetColumns(parent->GetTable()->GetOwnName())
                                    : nullptr;
    // The columns CompareItems compares, in its order: the sort column,
    // then the table's other list columns.
    struct CTableColumns {
        std::uint16_t number;
        std::vector<int> columns;
    };
    // This entry has no columns, so a range made up only of such rows ends at depth 0 and keeps
    // its incoming order.
    std::vector<CTableColumns> perTable(1, {std::uint16_t(tableNumber(nullptr)), {}}); // the first for no table
    std::map<const CDataAccessBase*, std::uint16_t> tableIndex;
    // Kept small: a level may hold a million children. Tables are few.
    struct CKey {
        DWORD handle;
        std::uint16_t table;   // the table's number
        std::uint16_t columns; // into perTable
    };
    std::vector<CKey> keys;
    keys.reserve(handles.size());
    for (DWORD handle : handles) {
        CKey key{handle, std::uint16_t(tables.size()), 0};
        CTagItem* item = m_document.GetDatabase().FindItem(handle);
        if (item && item->GetTable()) {
            // The column list is built once per table, when its first row is met, and later rows
            // share it by index.
            auto [entry, added] = tableIndex.try_emplace(item->GetTable(), std::uint16_t(perTable.size()));
            if (added) {
                const CDataAccessBase* table = item->GetTable();
                table->GetColumnsInfo();
                int sortColumn = -1;
                if (columns && GetSortKey() > 0)
                    sortColumn = columns->GetTableColumn(UINT(GetSortKey()),
                                                         tableNumber(table->IsClone() ? table->GetMaster() : table));
                CTableColumns& list = perTable.emplace_back(CTableColumns{std::uint16_t(tableNumber(table)), {}});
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
    // are sorted by the next one, its values read only for them, once.
    // Stable, and safe with an order that is not strict between mixed types.
    std::vector<UINT> order(keys.size());
    for (size_t index = 0; index < order.size(); ++index) order[index] = UINT(index);
    auto sortRange = [&](auto&& compare, size_t begin, size_t end) {
        // Descending flips the test instead of reversing the sorted range, so tied rows keep their
        // incoming order in both directions.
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
        // Works only on a range already sorted by the same comparison, where ties are neighbours.
        // Values 1, 1, 2, 3, 3 give the ranges 0 to 2 and 3 to 5, ends excluded; the single 2 is
        // already in place.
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
    // While a range sorts by its column, order holds positions in the range
    // (into items and the values), each value in the smallest form that
    // compares as CompareValues does.
    std::vector<UINT> items;
    CSortValues values;
    CComVariant value;
    // The vector serves as a stack in place of recursion. Pending ranges never overlap, so the
    // order in which they are taken does not affect the result.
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
            // CompareItems has gone through all the columns, so the range is finished and adds no
            // ties.
            continue;
        }
        // The rows tie on every column and stay as the stable sorts left them.
        if (range.depth >= tableColumns.size()) continue;
        const int column = tableColumns[range.depth];
        items.assign(order.begin() + range.begin, order.begin() + range.end);
        values.Start(items.size());
        // The loop ends only once Add has taken every value in one pass, so after a refusal
        // CSortValues must accept the mix it refused before.
        for (size_t kept = 0; kept < items.size();) {
            m_document.GetItemValue(value, m_document.GetDatabase().FindItem(keys[items[kept]].handle), column, false);
            // A value of another kind than those before it: read them again,
            // each kept whole.
            if (!values.Add(value))
                kept = 0;
            else
                ++kept;
        }
        // The values are numbered from 0 within the range: a range from 4 to 7 now holds 0, 1, 2.
        for (size_t position = range.begin; position < range.end; ++position)
            order[position] = UINT(position - range.begin);
        auto byValue = [&](UINT a, UINT b) { return values.Compare(a, b); };
        sortRange(byValue, range.begin, range.end);
        // Must run before order is translated back, since byValue understands only positions in
        // the range. The new ranges stay valid afterwards because they name places in order, not
        // its contents.
        addTies(byValue, range.begin, range.end, range.depth + 1);
        // With items 7, 3, 9 and sorted positions 2, 0, 1 the range becomes 9, 7, 3.
        for (size_t position = range.begin; position < range.end; ++position) order[position] = items[order[position]];
    }
    // The keys hold their own copy of each handle, so the vector can be overwritten in place.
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
    // An empty value comes before any other, and two empty values tie.
    if (x.vt == VT_EMPTY || y.vt == VT_EMPTY) return x.vt == y.vt ? 0 : x.vt == VT_EMPTY ? -1 : 1;
    // Coercion changes its argument, so it works on copies and the caller's values stay as they
    // are.
    CComVariant a(x), b(y);
    auto both = [&](VARTYPE type) { return TryCoerceVariant(a, type) && TryCoerceVariant(b, type); };
    // The first value's type picks the comparison. A pair that cannot be brought to it gives 0, a
    // tie, which leaves the decision to the next column.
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
    // VARIANT_TRUE is -1, so true comes before false in ascending order.
    case VT_BOOL: return y.vt == VT_BOOL ? Order(x.boolVal, y.boolVal) : 0;
    case VT_BSTR: {
        if (y.vt != VT_BSTR) return 0;
        // The collation follows the C locale in force. Only the sign of strcoll is defined, hence
        // the reduction to -1, 0 or 1.
        const int result = std::strcoll(VariantText(x).c_str(), VariantText(y).c_str());
        return result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    default: return 0;
    }
}

} // namespace configdoc
