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
    // Kept small: a level may hold a million children. The texts' collation
    // keys lie end to end in one string.
    struct CKey {
        CComVariant value;
        DWORD handle;
        UINT table;
        UINT textStart;
        UINT textLength;
        bool hasValue;
        bool isText;
    };
    std::string texts;
    std::map<const CDataAccessBase*, std::pair<UINT, int>> perTable; // table number, sort column
    std::vector<CKey> keys;
    keys.reserve(handles.size());
    for (DWORD handle : handles) {
        CKey key{{}, handle, UINT(tables.size()), 0, 0, false, false};
        CTagItem* item = m_document.GetDatabase().FindItem(handle);
        if (item && item->GetTable()) {
            auto [entry, added] = perTable.try_emplace(item->GetTable(), 0, -1);
            if (added) {
                const CDataAccessBase* table = item->GetTable();
                table->GetColumnsInfo();
                entry->second.first = UINT(tableNumber(table));
                if (columns && GetSortKey() > 0)
                    entry->second.second = columns->GetTableColumn(
                        UINT(GetSortKey()), tableNumber(table->IsClone() ? table->GetMaster() : table));
            }
            key.table = entry->second.first;
            if (const int column = entry->second.second; column >= 0) {
                m_document.GetItemValue(key.value, item, column, false);
                key.hasValue = true;
                if (key.value.vt == VT_BSTR) {
                    const std::string text = CollationKey(VariantText(key.value));
                    key.isText = true;
                    key.textStart = UINT(texts.size());
                    key.textLength = UINT(text.size());
                    texts += text;
                    key.value.Clear();
                }
            }
        } else if (item) {
            key.table = UINT(tableNumber(nullptr));
        }
        keys.push_back(std::move(key));
    }
    auto compare = [&](const CKey& a, const CKey& b) {
        if (a.table != b.table) return a.table < b.table ? -1 : 1;
        int result = 0;
        if (a.hasValue && b.hasValue) {
            if (a.isText && b.isText)
                result = std::string_view(texts)
                             .substr(a.textStart, a.textLength)
                             .compare(std::string_view(texts).substr(b.textStart, b.textLength));
            else if (!a.isText && !b.isText)
                result = CompareVariants(a.value, b.value);
        }
        return result != 0 ? result : CompareItems(a.handle, b.handle);
    };
    // The positions are sorted, not the keys. Stable, and safe with an
    // order that is not strict between mixed types.
    std::vector<UINT> order(keys.size());
    for (size_t index = 0; index < order.size(); ++index) order[index] = UINT(index);
    std::stable_sort(order.begin(), order.end(), [&](UINT a, UINT b) {
        const int result = compare(keys[a], keys[b]);
        return descending ? result > 0 : result < 0;
    });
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
