// Merging needed addresses into request ranges.
#include <gtest/gtest.h>

#include <set>

#include "modbus_driver/scanning/ModbusRequestMerge.h"

using namespace modbus;

TEST(ModbusRequestMerge, Table)
{
    // Address 124 is left out, so the two words at 125-126 can be reached only by bridging a gap
    // of one.
    std::set<WORD> oneTo123AndDint;
    for (WORD a = 1; a <= 123; ++a) oneTo123AndDint.insert(a);
    oneTo123AndDint.insert({125, 126});

    // The gap counts the missing addresses: 101 to 105 lacks three. The maximum limits the whole
    // run, bridged addresses included, so 1-126 is cut after 125 even though that separates 125
    // from 126.
    const struct {
        const char* name;
        std::set<WORD> addresses;
        WORD gap, maximum;
        std::vector<ModbusRun> runs;
    } cases[] = {
        {"gap 3 bridges", {100, 101, 105}, 3, 125, {{100, 6}}},
        {"gap 2 does not", {100, 101, 105}, 2, 125, {{100, 2}, {105, 1}}},
        {"gap 5", {1, 2, 3, 10, 11}, 5, 125, {{1, 3}, {10, 2}}},
        {"gap 6", {1, 2, 3, 10, 11}, 6, 125, {{1, 11}}},
        {"maximum 4", {1, 2, 3, 4, 5}, 0, 4, {{1, 4}, {5, 1}}},
        {"maximum 0 is 1", {7, 8}, 5, 0, {{7, 1}, {8, 1}}},
        {"a DINT across the maximum", oneTo123AndDint, 5, 125, {{1, 125}, {126, 1}}},
        {"gap 0 merges contiguous only", {10, 11, 13}, 0, 100, {{10, 2}, {13, 1}}},
        {"top of the address space", {65534, 65535}, 0, 125, {{65534, 2}}},
        {"nothing", {}, 5, 125, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The set hands over its addresses ascending and without duplicates.
        EXPECT_EQ(MergeAddresses(AddressList(c.addresses.begin(), c.addresses.end()), c.gap, c.maximum), c.runs);
    }
}
