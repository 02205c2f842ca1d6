// Rows read in bulk, grouped by the ID of the parent row they belong to, on
// their way into the item tree (COPCDocument::LoadSubtree). A row is one
// VARIANT per column of its table, in column order; rows still held when
// the store goes are freed with it. User-interface thread only.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "configurator/database/CDataAccessBase.h"

namespace configdoc {

// The rows of one parent, in the order they were read; an entry taken over
// by a level is left empty.
using CItemData = std::vector<std::unique_ptr<configdb::CValueArray>>;

class CTagItemDataStore {
public:
    CTagItemDataStore() { m_rows.reserve(kHashTableSize); }

    void AddRow(LONG parentId, std::unique_ptr<configdb::CValueArray> row)
    {
        m_rows[parentId].push_back(std::move(row));
    }
    void RemoveKey(LONG parentId) { m_rows.erase(parentId); }
    bool IsEmpty() const { return m_rows.empty(); }
    std::unordered_map<LONG, CItemData>& GetRows() { return m_rows; }

private:
    static constexpr size_t kHashTableSize = 2111;
    std::unordered_map<LONG, CItemData> m_rows;
};

} // namespace configdoc
