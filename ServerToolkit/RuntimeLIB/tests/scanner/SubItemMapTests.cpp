// A tag's entries by sub-item id: the one kept in place, two or more in a
// vector, in id order whichever way they come and go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/scanner/public/CSubItemMap.h"

namespace {

std::vector<DWORD> Ids(const CSubItemMap<std::string>& map)
{
    std::vector<DWORD> ids;
    for (const auto& [id, value] : map) {
        EXPECT_EQ(value, std::to_string(id)); // each value stays with its id
        ids.push_back(id);
    }
    return ids;
}

} // namespace

TEST(SubItemMapTest, EntriesStaySortedWithTheirValuesAsTheyComeAndGo)
{
    struct CCase {
        std::vector<DWORD> added;
        std::vector<DWORD> erased;
        std::vector<DWORD> left;
    };
    const CCase cases[] = {
        {{0}, {}, {0}},
        {{0}, {0}, {}},
        {{0, 101}, {}, {0, 101}},
        {{101, 0}, {}, {0, 101}}, // the second goes before the one in place
        {{101, 0}, {101}, {0}},
        {{0, 101}, {0}, {101}},
        {{5, 3, 9, 3, 5}, {3}, {5, 9}},
        {{5, 3, 9}, {9, 5, 3}, {}},
    };
    for (const CCase& c : cases) {
        CSubItemMap<std::string> map;
        for (DWORD id : c.added) {
            auto [entry, inserted] = map.try_emplace(id);
            if (inserted) entry->second = std::to_string(id);
            EXPECT_EQ(map.find(id), entry);
        }
        for (DWORD id : c.erased) {
            auto found = map.find(id);
            ASSERT_NE(found, map.end());
            map.erase(found);
            EXPECT_EQ(map.find(id), map.end());
        }
        EXPECT_EQ(Ids(map), c.left);
        EXPECT_EQ(map.size(), c.left.size());
        EXPECT_EQ(map.empty(), c.left.empty());
    }
}
