// The order of the rows of the item list and of a tree item's children:
// first by table (in the order of the table definitions), then by the value
// of the sort column in display form (pending values of items being
// edited), then by the table's other columns in list order; descending
// reverses the whole order. User-interface thread only.
#pragma once

#include <vector>

#include "configurator/database/CTagItem.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/win/WinTypes.h"

namespace configdoc {

class COPCDocument;

class CListSortSupport {
public:
    explicit CListSortSupport(COPCDocument& document) : m_document(document) {}
    virtual ~CListSortSupport() = default;

    // key: the caption id of the sort column; 0 for none.
    void SetSort(bool descending, int key)
    {
        m_descending = descending;
        m_sortKey = key;
    }
    virtual bool IsDescending() const { return m_descending; }
    virtual int GetSortKey() const { return m_sortKey; }
    // Negative, 0 or positive for two item handles.
    virtual int Compare(DWORD first, DWORD second);
    int CompareItems(DWORD first, DWORD second);
    virtual int CompareValues(configdb::CTagItem* first, configdb::CTagItem* second, int column);
    // Puts the handles of one level's children in the order CompareItems
    // gives (reversed when descending): by the sort column, each child's
    // value read once, and by the next columns only where children tie,
    // each of their values read once too.
    void SortHandles(std::vector<DWORD>& handles, bool descending);
    // Empty before anything; numbers as numbers; texts by the user's
    // collation, with case; other types (VT_NULL included) equal.
    static int CompareVariants(const VARIANT& x, const VARIANT& y);

private:
    COPCDocument& m_document;
    bool m_descending = false;
    int m_sortKey = 0;
};

} // namespace configdoc
