/*
 * Runs COpenTable through scripted entries and erases beside a std::map that does the same, and
 * compares the two after each step. The scripts use keys that collide, so that chains, wrapping,
 * growing and shrinking of the slots all occur. At the end the capacity and the objects met by
 * iteration are checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "configurator/database/COpenTable.h"

using configdb::COpenTable;

namespace {

struct CObject {
    int key = 0;
};

// Keys of the same ten share a home slot, so that chains are made on
// purpose; the same cases run with the hash kept beside the slot and read
// from the object.
template <bool keepHash> struct CTensTraits {
    using Key = int;
    // Keys 70, 71 and 72 all hash to 7, the last of eight slots, which is how the first case makes
    // its chain wrap.
    static std::uint32_t Hash(int key) { return std::uint32_t(key / 10); }
    static bool Matches(const CObject& object, int key) { return object.key == key; }
    // Must give the same result as Hash for the object's own key, because the table without kept
    // hashes relies on it.
    static std::uint32_t HashOf(const CObject& object) { return Hash(object.key); }
    static constexpr bool kKeepHash = keepHash;
};

struct COpenTableCase {
    const char* what;
    std::vector<int> steps; // a key to enter, or minus one more than a key to take out
    size_t capacity;        // at the end
};

// The capacity belongs to the state after the last step. The halving case, for example, enters 16
// objects and takes out 13, so three remain in 8 slots.
const COpenTableCase kCases[] = {
    {"a chain wraps past the last slot and closes up when its head goes", {70, 71, 72, -71, -72}, 8},
    {"an erase leaves an object at its home and pulls back those whose home is before the hole",
     {10, 20, 11, 12, 30, -11, 21},
     8},
    {"an erase in the middle of a chain keeps those after it found", {30, 31, 32, 33, 34, -33, -31, 35}, 8},
    {"the seventh object doubles the slots, each found again", {1, 11, 21, 31, 41, 51, 61, -2}, 16},
    {"a key entered again replaces its object", {5, 5, 15, -6, 5}, 8},
    {"below an eighth used it halves, and lets its slots go when empty",
     {0,  10, 20,  30,  40,  50,  60,  70,  80,  90,  1,   11, 21,  31, 41,
      51, -1, -11, -21, -31, -41, -51, -61, -71, -81, -91, -2, -12, -22},
     8},
    {"emptied by its last erase, after which an erase finds nothing", {0, 10, -1, -11, -1}, 0},
};

template <bool keepHash> void RunCase(const COpenTableCase& c)
{
    std::array<CObject, 100> objects{};
    // A key is also the index of its object, so the scripts must keep to keys 0 to 99.
    for (int i = 0; i < 100; ++i) objects[size_t(i)].key = i;
    COpenTable<CObject, CTensTraits<keepHash>> table;
    std::map<int, CObject*> model;
    for (size_t step = 0; step < c.steps.size(); ++step) {
        // Step -71 takes out key 70. The extra one lets key 0 be taken out as -1.
        const int key = c.steps[step] >= 0 ? c.steps[step] : -c.steps[step] - 1;
        if (c.steps[step] >= 0) {
            CObject* old = table.Insert(key, &objects[size_t(key)]);
            EXPECT_EQ(old, model.count(key) ? model[key] : nullptr) << c.what << ", step " << step;
            model[key] = &objects[size_t(key)];
        } else {
            EXPECT_EQ(table.Erase(key), model.count(key) ? model[key] : nullptr) << c.what << ", step " << step;
            model.erase(key);
        }
        ASSERT_EQ(table.Size(), model.size()) << c.what << ", step " << step;
        // Looks up the keys of the whole script, also those not yet entered or already gone, so a
        // broken chain is reported at the step that broke it.
        for (const int seen : c.steps) {
            const int k = seen >= 0 ? seen : -seen - 1;
            EXPECT_EQ(table.Find(k), model.count(k) ? model[k] : nullptr)
                << c.what << ", step " << step << ", key " << k;
        }
    }
    EXPECT_EQ(table.Capacity(), c.capacity) << c.what;
    std::vector<CObject*> iterated(table.begin(), table.end()), expected;
    for (const auto& [key, object] : model) expected.push_back(object);
    // Iteration follows the slots, so its result is sorted by address. The expected list needs no
    // sorting: the map runs by rising key, and the objects lie in one array in that order.
    std::sort(iterated.begin(), iterated.end());
    EXPECT_EQ(iterated, expected) << c.what;
}

} // namespace

TEST(OpenTable, CasesWithTheHashKeptAndRead)
{
    for (const COpenTableCase& c : kCases) {
        RunCase<true>(c);
        RunCase<false>(c);
    }
}

TEST(OpenTable, AnObjectIsErasedOnlyUnderItsOwnKey)
{
    std::array<CObject, 3> objects{{{10}, {11}, {20}}};
    COpenTable<CObject, CTensTraits<true>> table;
    for (CObject& object : objects) table.Insert(object.key, &object);
    // Key 20 is present, but it belongs to another object, so nothing may be erased.
    EXPECT_FALSE(table.EraseObject(20, &objects[0])); // not under that key
    // Key 12 was not entered and hashes to 1, while this object, with key 20, has hash 2.
    EXPECT_FALSE(table.EraseObject(12, &objects[2])); // another home
    EXPECT_TRUE(table.EraseObject(11, &objects[1]));
    EXPECT_EQ(table.Find(10), &objects[0]);
    EXPECT_EQ(table.Find(11), nullptr);
    EXPECT_EQ(table.Find(20), &objects[2]);
    EXPECT_EQ(table.Size(), 2u);
}
