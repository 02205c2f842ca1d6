/*
 * Checks string copies in COM task memory, a character search in multi-byte text, the
 * out-of-memory counter and the random generator. Strings from the copy helpers belong to the
 * caller and are released with the task allocator. The counter and the generator keep state
 * between calls, so their tests start from a known point: a reading taken beforehand, a new thread
 * or a fresh seed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ServerToolkit/RuntimeLIB/base/CrtRandom.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/oleaut/TaskMem.h"

TEST(StringToCoTaskMem, CopiesAndTreatsEmptyAsAsked)
{
    LPWSTR text = nullptr;
    ASSERT_EQ(StringToCoTaskMem(u"abc", &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"abc");
    ASSERT_EQ(ReplaceCoTaskMemString(u"longer text", &text), S_OK);
    EXPECT_EQ(StringFromCoTaskMem(text), u"longer text");

    // The start value is not null, so the null below must have been written by the call. With the
    // third argument true an empty string becomes null; by default it becomes an allocated string
    // holding just its terminator.
    LPWSTR empty = reinterpret_cast<LPWSTR>(1);
    ASSERT_EQ(StringToCoTaskMem(u"", &empty, true), S_OK);
    EXPECT_EQ(empty, nullptr);
    ASSERT_EQ(StringToCoTaskMem(u"", &empty), S_OK);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    CoTaskMemFree(empty);

    EXPECT_EQ(StringFromCoTaskMem(nullptr), u"");
    EXPECT_EQ(StringToCoTaskMem(u"x", nullptr), E_POINTER);
}

TEST(FindFirstOfChars, PointsPastTheFirstMatch)
{
    // The result points behind the whole matched character, so a two-byte match is skipped with
    // both bytes. The literals are split before "b" because b is a hex digit and would otherwise
    // join the escape.
    const struct {
        const char* text;
        const char* chars;
        const char* rest; // null: no match
    } cases[] = {
        {"-RegServer", "-/", "RegServer"},
        {"/UnregServer", "-/", "UnregServer"},
        {"Embedding", "-/", nullptr},
        {"a\xc3\xa9-b", "-/", "b"},
        {"a\xc3\xa9"
         "b",
         "\xc3\xa9", "b"},
        {"a\xc3\xa8"
         "b",
         "\xc3\xa9", nullptr}, // a shared lead byte is not a match
        {"", "-", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LPCSTR rest = FindFirstOfChars(c.text, c.chars);
        if (c.rest == nullptr)
            EXPECT_EQ(rest, nullptr);
        else
            EXPECT_STREQ(rest, c.rest);
    }
    EXPECT_EQ(FindFirstOfChars(nullptr, "-"), nullptr);
}

TEST(CountOutOfMemory, CountsOnlyOutOfMemory)
{
    // Only the difference is checked, as earlier calls may have raised the count already.
    const DWORD before = GetOutOfMemoryCount();
    EXPECT_EQ(CountOutOfMemory(E_FAIL), E_FAIL);
    EXPECT_EQ(CountOutOfMemory(S_OK), S_OK);
    EXPECT_EQ(GetOutOfMemoryCount(), before);
    EXPECT_EQ(CountOutOfMemory(E_OUTOFMEMORY), E_OUTOFMEMORY);
    EXPECT_EQ(GetOutOfMemoryCount(), before + 1);
}

TEST(CrtRandom, RepeatsTheOriginalSequencePerThread)
{
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    std::vector<int> other;
    // The state is per thread, so a new thread starts at the first value whatever others have
    // drawn.
    std::thread([&] {
        for (int i = 0; i < 5; ++i) other.push_back(CrtRandom()); // seed 1 without asking
    }).join();
    EXPECT_EQ(other, std::vector<int>(std::begin(expected), std::end(expected)));

    CrtSeedRandom(1);
    for (int value : expected) EXPECT_EQ(CrtRandom(), value);
    CrtSeedRandom(1);
    EXPECT_EQ(CrtRandom(), 41);
    for (int i = 0; i < 1000; ++i) {
        const int value = CrtRandom();
        ASSERT_TRUE(value >= 0 && value <= kCrtRandomMax);
    }
}
