// How many items of each table a transfer holds, so that blocks of IDs can
// be reserved per table before the items are inserted.
#pragma once

#include <map>
#include <string>

namespace configdoc {

class CIDSizeInfo {
public:
    // Counts one item of the table; an empty name is ignored.
    void Add(const std::string& tableName)
    {
        if (!tableName.empty()) ++m_counts[tableName];
    }
    const std::map<std::string, int>& GetCounts() const { return m_counts; }

private:
    std::map<std::string, int> m_counts;
};

} // namespace configdoc
