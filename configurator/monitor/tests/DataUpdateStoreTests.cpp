/*
 * Tests the update store that lies between the server's callback threads and the collecting
 * thread. The first tests work on one thread: they put values, take them out by age or by handle
 * and compare order and content, then check that a referenced value is copied and that the chain
 * of free entries keeps to its limit. The last one puts from several threads while it collects,
 * and checks that values may be skipped but not reordered or mixed up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "configurator/monitor/CDataUpdateStore.h"
#include "platform/com/oleaut/OleAuto.h"

using configmonitor::CDataUpdate;
using configmonitor::CDataUpdateStore;

namespace {

// One change in plain numbers, used both for what is put and for what is expected back.
struct CPut {
    DWORD handle;
    LONG value;
    WORD quality;
    DWORD time;
};

// The number for the time goes into the low half of the FILETIME, where the tests read it back.
void Put(CDataUpdateStore& store, const CPut& put)
{
    store.Put(put.handle, CComVariant(put.value), put.quality, FILETIME{put.time, 0});
}

} // namespace

// A repeated put keeps the place of the first: item 1, item 2, then item 1 again gives item 1
// first, with its second value, quality and time.
TEST(CDataUpdateStore, KeepsTheNewestValuePerItemInItsPlace)
{
    // Each case: the values put, then the handle asked for (0: the oldest,
    // until none is left) and what comes out, in order.
    const struct {
        const char* what;
        std::vector<CPut> puts;
        DWORD byHandle;
        std::vector<CPut> taken;
    } cases[] = {
        {"oldest first", {{1, 10, 192, 1}, {2, 20, 192, 2}}, 0, {{1, 10, 192, 1}, {2, 20, 192, 2}}},
        {"a second change replaces the first in its place",
         {{1, 10, 192, 1}, {2, 20, 192, 2}, {1, 11, 24, 3}},
         0,
         {{1, 11, 24, 3}, {2, 20, 192, 2}}},
        {"by handle", {{1, 10, 192, 1}, {2, 20, 192, 2}, {2, 21, 64, 4}}, 2, {{2, 21, 64, 4}}},
        {"by a handle with nothing pending", {{1, 10, 192, 1}}, 3, {}},
        {"nothing put", {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDataUpdateStore store;
        for (const auto& put : c.puts) Put(store, put);
        std::vector<CPut> taken;
        CDataUpdate update;
        // Both calls take the entry out, so the loop ends once nothing is left. By handle that is
        // after one round, as an item has a single entry.
        while (c.byHandle ? store.GetUpdate(c.byHandle, update) : store.GetOldestUpdate(update))
            taken.push_back({update.clientHandle, update.value.lVal, update.quality, update.timeStamp.dwLowDateTime});
        // An assertion that stops the test, because the loop below uses one index for both lists.
        ASSERT_EQ(taken.size(), c.taken.size());
        for (size_t i = 0; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i].handle, c.taken[i].handle);
            EXPECT_EQ(taken[i].value, c.taken[i].value);
            EXPECT_EQ(taken[i].quality, c.taken[i].quality);
            EXPECT_EQ(taken[i].time, c.taken[i].time);
        }
    }
}

TEST(CDataUpdateStore, KeepsAReferencedValueByValue)
{
    CDataUpdateStore store;
    LONG lent = 7;
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &lent;
    store.Put(1, reference, 192, FILETIME{});
    // Changed after the put and before the collection: a store that kept the pointer would now
    // give 8.
    lent = 8;
    CDataUpdate update;
    ASSERT_TRUE(store.GetOldestUpdate(update));
    EXPECT_EQ(update.value.vt, VT_I4);
    EXPECT_EQ(update.value.lVal, 7);
}

TEST(CDataUpdateStore, FreeChainStaysAtItsCap)
{
    CDataUpdateStore store;
    // The second round starts with the free chain already at its cap and must end at the same
    // count, so entries do not pile up from burst to burst.
    for (int round = 0; round < 2; ++round) {
        for (DWORD handle = 1; handle <= 300; ++handle) Put(store, {handle, LONG(handle), 192, 0});
        EXPECT_EQ(store.PendingCount(), 300u);
        CDataUpdate update;
        // Counts up with each entry taken, so it checks the order and, by ending at 301, that all
        // 300 came out.
        DWORD expected = 1;
        while (store.GetOldestUpdate(update)) EXPECT_EQ(update.clientHandle, expected++);
        EXPECT_EQ(expected, 301u);
        EXPECT_EQ(store.FreeCount(), CDataUpdateStore::kFreeListCap);
    }
}

// Four callback threads put rising values while this thread collects: per
// item the values come out rising, and the last one put is the last one seen.
TEST(CDataUpdateStore, SinkThreadsPutWhileTheUserInterfaceCollects)
{
    constexpr int kThreads = 4;
    constexpr DWORD kItemsPerThread = 20;
    constexpr LONG kValuesPerItem = 2000;
    CDataUpdateStore store;
    std::atomic<int> running = kThreads;
    // Declared after the store and the counter, so the threads are joined before either is
    // destroyed, even when the test leaves early.
    std::vector<std::jthread> sinks;
    for (int t = 0; t < kThreads; ++t)
        sinks.emplace_back([&, t] {
            // The value is the outer loop, so each item's values rise while the items take turns.
            // The handles are 1 to 20, 101 to 120 and so on, which gives each item one writing
            // thread.
            for (LONG value = 1; value <= kValuesPerItem; ++value)
                for (DWORD item = 0; item < kItemsPerThread; ++item)
                    store.Put(DWORD(t * 100 + item + 1), CComVariant(value), 192, FILETIME{DWORD(value), 0});
            --running;
        });
    std::map<DWORD, LONG> last;
    CDataUpdate update;
    for (;;) {
        // Read before the store is emptied, not after. Once it is true all puts are done, so the
        // pass that follows collects the last values; read afterwards, a late put could be left
        // behind.
        const bool finished = running == 0;
        while (store.GetOldestUpdate(update)) {
            // A handle seen for the first time starts at 0, below the first value put, which is 1.
            LONG& seen = last[update.clientHandle];
            // Gaps are fine, since a newer value may replace one not yet collected. An equal or
            // smaller value would mean a repeat or a wrong order.
            EXPECT_GT(update.value.lVal, seen);
            // Value and time were put as the same number, so a difference would show an entry
            // mixed from two puts.
            EXPECT_EQ(update.timeStamp.dwLowDateTime, DWORD(update.value.lVal));
            seen = update.value.lVal;
        }
        if (finished) break;
    }
    EXPECT_EQ(last.size(), size_t(kThreads * kItemsPerThread));
    for (const auto& [handle, value] : last) EXPECT_EQ(value, kValuesPerItem) << handle;
    EXPECT_EQ(store.PendingCount(), 0u);
}
