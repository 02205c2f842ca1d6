/*
 * Exercises the global memory calls for two kinds of block: fixed ones, whose handle is the
 * address itself, and moveable ones, whose handle stays the same when they are resized and whose
 * locks are counted. Freed, null and empty handles are covered as well.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/Windows.h"

TEST(WinGlobalMemory, FixedBlockIsItsOwnAddress)
{
    HGLOBAL h = GlobalAlloc(GPTR, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 10u);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    EXPECT_EQ(p, h);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0) << i;
    std::memcpy(p, "0123456789", 10);
    GlobalUnlock(h);

    // Growing may move a fixed block; the returned handle is the block.
    HGLOBAL grown = GlobalReAlloc(h, 100000, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(GlobalSize(grown), 100000u);
    p = static_cast<BYTE*>(GlobalLock(grown));
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[99999], 0);
    // A block that moved leaves its old handle unknown, which GlobalSize reports as 0. If it grew
    // in place the handle is still valid, so the check does not apply.
    if (grown != h) { EXPECT_EQ(GlobalSize(h), 0u); }
    EXPECT_EQ(GlobalFree(grown), nullptr);
}

TEST(WinGlobalMemory, MoveableBlockCountsLocksAndKeepsHandle)
{
    HGLOBAL h = GlobalAlloc(GHND, 4);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), h);
    EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
    std::memcpy(p, "abcd", 4);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h)); // still locked once
    // 1234 is a marker: the last unlock returns FALSE just as a failure does, and only the
    // NO_ERROR it sets tells the two apart.
    SetLastError(1234);
    EXPECT_FALSE(GlobalUnlock(h)); // now unlocked
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));

    EXPECT_EQ(GlobalReAlloc(h, 2, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalSize(h), 2u);
    EXPECT_EQ(GlobalReAlloc(h, 64 * 1024, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalSize(h), 64u * 1024);
    p = static_cast<BYTE*>(GlobalLock(h));
    // Shrinking to 2 bytes kept only "ab", so no more than these two are compared after the growth
    // to 64 KB.
    EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(WinGlobalMemory, UnknownHandlesFailCleanly)
{
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
    ASSERT_EQ(GlobalFree(h), nullptr);
    SetLastError(0);
    EXPECT_EQ(GlobalFree(h), h); // twice: refused, no crash
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalReAlloc(h, 16, 0), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);

    SetLastError(0);
    EXPECT_EQ(GlobalAlloc(0x8000, 8), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // An empty moveable block exists but has no memory to lock.
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    EXPECT_EQ(GlobalLock(empty), nullptr);
    EXPECT_EQ(GlobalFree(empty), nullptr);
}
