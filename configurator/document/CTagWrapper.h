// The entries of a reference list (the conversion or alarm definition a
// data item refers to, ...): one per row of the referenced table, with its
// location path as the text, plus an optional "<Not Assigned>" entry for no
// reference, in ascending order of a sort key. User-interface thread only.
#pragma once

#include <set>
#include <string>

#include "configurator/database/CTagItem.h"
#include "platform/win/WinTypes.h"

namespace configdoc {

class COPCDocument;

struct CTagWrapper {
    virtual ~CTagWrapper() = default;
    std::string text;
    LONG rowId = 0;
    LONG sortKey = 0;
    DWORD itemHandle = 0; // 0: no item in memory
};

struct CTagWrapperKeyLess {
    bool operator()(const CTagWrapper& a, const CTagWrapper& b) const { return a.sortKey < b.sortKey; }
};

// The entries by ascending key; the counter gives each entry that has no key
// of its own the next one, so that such entries keep their insertion order.
struct CReferenceEntrySet {
    explicit CReferenceEntrySet(bool allowEqualKeys) : allowEqualKeys(allowEqualKeys) {}
    std::multiset<CTagWrapper, CTagWrapperKeyLess> entries;
    LONG counter = 0;
    bool allowEqualKeys;
};

// Adds the entry of item (null: "<Not Assigned>", key 0). With a sort
// column, the key is the item's value there as a whole number; in a set
// without equal keys an entry whose key is present is left out.
void AddReferenceEntry(CReferenceEntrySet& set, COPCDocument& document, configdb::CTagItem* item,
                       const char* sortColumn);

} // namespace configdoc
