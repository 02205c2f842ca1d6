/*
 * Checks that an arena hands out memory pieces which are aligned to 8 bytes and do not overlap,
 * and that Reset keeps the usual block but gives back what a large call added.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/com/RpcStream.h"

using com::rpc::CCallArena;

TEST(CCallArena, PiecesAreAlignedAndApart)
{
    CCallArena arena;
    std::vector<std::pair<uint8_t*, size_t>> pieces;
    // Nothing, small pieces, then one larger than a block, then small ones again.
    for (size_t n : {size_t(0), size_t(1), size_t(10), size_t(24), size_t(3), size_t(200000), size_t(7), size_t(16)}) {
        auto* p = static_cast<uint8_t*>(arena.Allocate(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        // Each piece is filled with its own index and read back at the end, so an overlap shows as
        // another piece's number.
        std::memset(p, int(pieces.size()), n);
        pieces.emplace_back(p, n);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        for (size_t j = 0; j < pieces[i].second; ++j) ASSERT_EQ(pieces[i].first[j], uint8_t(i));
    }
}

TEST(CCallArena, GivesBackWhatALargeCallTook)
{
    CCallArena arena;
    arena.Allocate(100);
    const size_t usual = arena.HeldBytes();
    arena.Reset();
    // A call that fits keeps the block for the next one.
    EXPECT_EQ(arena.HeldBytes(), usual);
    // 100 * 50000 is 5,000,000 bytes, more than 4 MiB (4,194,304); after Reset at most 256 KiB may
    // remain.
    for (int i = 0; i < 100; ++i) arena.Allocate(50000);
    EXPECT_GT(arena.HeldBytes(), size_t(4) << 20);
    arena.Reset();
    EXPECT_LE(arena.HeldBytes(), size_t(256) << 10);
    arena.Allocate(2u << 20);
    arena.Reset();
    EXPECT_LE(arena.HeldBytes(), size_t(256) << 10);
}
