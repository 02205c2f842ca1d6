/*
 * Checks the BSTR functions, the task memory calls and the CComBSTR wrapper by what a caller can
 * observe: the byte count before the text, the terminator after it, and who has to free the
 * memory. Strings come from the heap, or are placed in stack buffers that SysFreeString must leave
 * alone. The buffers are filled with known bytes beforehand, so a missing terminator or a write
 * past the end shows up. Later tests reuse freed blocks across threads and follow ownership
 * through attach, detach and move.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/oleaut/PlacedBstr.h"

namespace {

// Reads the byte count from the four bytes before the characters directly, so the layout is
// checked without relying on SysStringByteLen. The string must not be null.
DWORD PrefixOf(BSTR s)
{
    DWORD length;
    std::memcpy(&length, reinterpret_cast<BYTE*>(s) - sizeof(DWORD), sizeof length);
    return length;
}

} // namespace

TEST(Bstr, LengthsAndLayout)
{
    const struct {
        const char* name;
        BSTR s;
        // Whole characters only, that is bytes / 2 rounded down: 3 bytes make 1 character, 1 byte
        // makes 0.
        UINT chars;
        UINT bytes;
    } cases[] = {
        {"plain", SysAllocString(u"hello"), 5, 10},
        {"empty", SysAllocString(u""), 0, 0},
        {"embedded zero", SysAllocStringLen(u"a\0b", 3), 3, 6},
        {"prefix of text", SysAllocStringLen(u"abcdef", 2), 2, 4},
        {"odd bytes", SysAllocStringByteLen("abc", 3), 1, 3},
        {"one byte", SysAllocStringByteLen("x", 1), 0, 1},
        {"uninitialised", SysAllocStringLen(nullptr, 4), 4, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.s, nullptr);
        EXPECT_EQ(SysStringLen(c.s), c.chars);
        EXPECT_EQ(SysStringByteLen(c.s), c.bytes);
        EXPECT_EQ(PrefixOf(c.s), c.bytes);
        // Always followed by a zero character, even after an odd byte count.
        const BYTE* end = reinterpret_cast<const BYTE*>(c.s) + c.bytes;
        EXPECT_EQ(end[0], 0);
        EXPECT_EQ(end[1], 0);
        SysFreeString(c.s);
    }
}

TEST(Bstr, NullIsTheEmptyString)
{
    // A null source gives a null string, unlike u"" above, which gives an allocated string of
    // length zero.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ByteLenKeepsTheBytes)
{
    // The zero in the middle would cut the string short if the bytes were copied as text.
    BSTR s = SysAllocStringByteLen("\x01\x00\xff", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::memcmp(s, "\x01\x00\xff", 3), 0);
    SysFreeString(s);
}

TEST(Bstr, ReAllocFromItsOwnText)
{
    BSTR s = SysAllocString(u"hello world");
    // The new text lies inside the string being replaced, so it has to be copied before the old
    // block is given up.
    ASSERT_TRUE(SysReAllocString(&s, s + 6));
    EXPECT_EQ(std::u16string_view(s, SysStringLen(s)), u"world");
    ASSERT_TRUE(SysReAllocStringLen(&s, s, 3));
    EXPECT_EQ(std::u16string_view(s, SysStringLen(s)), u"wor");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(s);
}

// A string placed in its owner's memory reads as any other; freeing or
// replacing it leaves that memory to the owner (freeing it would corrupt
// the heap).
TEST(Bstr, PlacedStringBelongsToItsOwner)
{
    alignas(8) BYTE block[64];
    // With this filling, the zero found at s[3] below must have been written by PlaceBstr.
    std::memset(block, 0x5A, sizeof block);
    ASSERT_LE(oleaut::PlacedBstrBytes(6), sizeof block);
    EXPECT_EQ(oleaut::PlacedBstrBytes(6) % 8, 0u);
    BSTR s = oleaut::PlaceBstr(block, u"a\0b", 6);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[2], u'b');
    EXPECT_EQ(s[3], 0);

    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = s;
    CComVariant copy;
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_NE(copy.bstrVal, s);
    // Clearing v frees its string as far as the caller can tell; the length read next shows that
    // the block is still intact.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(SysStringByteLen(s), 6u);

    BSTR replaced = s;
    // The replacement comes from the heap and needs its own SysFreeString, while s still reads
    // from block.
    ASSERT_TRUE(SysReAllocString(&replaced, u"longer text"));
    EXPECT_EQ(std::u16string_view(replaced), u"longer text");
    EXPECT_EQ(std::u16string_view(s, 3), std::u16string_view(u"a\0b", 3));
    SysFreeString(replaced);
}

// A string placed or allocated from a frame is copied in whole words where
// the frame has the bytes: every length stays within its piece, keeps its
// bytes and ends with a terminator, with or without bytes to spare after it.
TEST(Bstr, PlacedFromFrameStaysInItsPiece)
{
    uint8_t frame[48];
    // The values run from 0x41 to 0x70, so none is zero and a zero after the text cannot have come
    // from the frame.
    for (size_t i = 0; i < sizeof frame; ++i) frame[i] = uint8_t(0x41 + i);
    for (UINT bytes = 0; bytes <= 40; ++bytes) {
        // The first case leaves nothing to read after the text; the second leaves at least 8 bytes
        // (48 - 40), enough for a last whole word.
        for (size_t readable : {size_t(bytes), sizeof frame}) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(readable) + " readable");
            alignas(8) BYTE block[72];
            std::memset(block, 0x5A, sizeof block);
            const size_t piece = oleaut::PlacedBstrBytes(bytes);
            BSTR s = oleaut::PlaceBstrFrom(block, frame, bytes, readable);
            EXPECT_EQ(SysStringByteLen(s), bytes);
            EXPECT_EQ(std::memcmp(s, frame, bytes), 0);
            EXPECT_EQ(reinterpret_cast<BYTE*>(s)[bytes], 0);
            EXPECT_EQ(reinterpret_cast<BYTE*>(s)[bytes + 1], 0);
            // Copying in whole words may go past the text but not past the piece; from there on
            // the filling must be untouched.
            for (size_t i = piece; i < sizeof block; ++i) ASSERT_EQ(block[i], 0x5A) << i;
            SysFreeString(s); // left to its owner
            EXPECT_EQ(SysStringByteLen(s), bytes);

            // Allocated from the frame: the same string, freed as any other.
            BSTR own = oleaut::AllocBstrFrom(frame, bytes, readable);
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(SysStringByteLen(own), bytes);
            EXPECT_EQ(std::memcmp(own, frame, bytes), 0);
            EXPECT_EQ(reinterpret_cast<BYTE*>(own)[bytes], 0);
            EXPECT_EQ(reinterpret_cast<BYTE*>(own)[bytes + 1], 0);
            SysFreeString(own);
        }
    }
}

// Freed strings' blocks serve later strings of other lengths, on the thread
// that freed them and on another: each string keeps its own length,
// characters and terminator.
TEST(Bstr, StringsAfterFreedOnesKeepTheirOwnContents)
{
    auto textOf = [](size_t length, char16_t first) {
        std::u16string text(length, first);
        // The pattern repeats every 7 characters: a to g for the first set, k to q for the second.
        // The two share no letter, so text left over from the other set is noticed.
        for (size_t i = 0; i < length; ++i) text[i] = char16_t(first + i % 7);
        return text;
    };
    auto check = [&](const std::vector<BSTR>& strings, const std::vector<size_t>& lengths, char16_t first) {
        for (size_t i = 0; i < strings.size(); ++i) {
            SCOPED_TRACE(lengths[i]);
            // A wrong length leaves the lambda here, because the next checks read as many
            // characters as expected.
            ASSERT_EQ(SysStringLen(strings[i]), lengths[i]);
            EXPECT_EQ(std::u16string_view(strings[i], lengths[i]), textOf(lengths[i], first));
            EXPECT_EQ(strings[i][lengths[i]], 0);
        }
    };
    // Around the sizes of the kept blocks (16 bytes each step, up to 128).
    const std::vector<size_t> lengths = {0, 1, 3, 4, 11, 12, 27, 28, 58, 59, 60, 61, 200, 5, 0};
    std::vector<BSTR> first, second;
    // From the second round on, allocations can be served from blocks freed in the round before.
    for (int round = 0; round < 3; ++round) {
        for (size_t length : lengths) first.push_back(SysAllocStringLen(textOf(length, u'a').c_str(), UINT(length)));
        // The reverse order pairs freed blocks with strings of other lengths.
        for (auto it = lengths.rbegin(); it != lengths.rend(); ++it)
            second.push_back(SysAllocStringLen(textOf(*it, u'k').c_str(), UINT(*it)));
        check(first, lengths, u'a');
        check(second, std::vector<size_t>(lengths.rbegin(), lengths.rend()), u'k');
        // Freed here and on another thread, which ends with its blocks.
        for (BSTR s : first) SysFreeString(s);
        // The thread works on second by reference, so it must be joined before the vector is
        // cleared.
        std::thread([&] {
            for (BSTR s : second) SysFreeString(s);
            BSTR s = SysAllocString(u"on the other thread");
            EXPECT_EQ(std::u16string_view(s), u"on the other thread");
            SysFreeString(s);
        }).join();
        first.clear();
        second.clear();
    }
}

TEST(TaskMem, ReallocKeepsContentsAndArrayDetaches)
{
    // A request for zero bytes still returns a pointer that can be reallocated and must be freed.
    void* p = CoTaskMemAlloc(0);
    ASSERT_NE(p, nullptr);
    p = CoTaskMemRealloc(p, 4);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    // Growing from 4 to 4096 bytes may move the block, so only the returned pointer may be used
    // afterwards.
    p = CoTaskMemRealloc(p, 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(static_cast<char*>(p), "abc");
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr); // freed

    CCoTaskArray<int> a(3);
    ASSERT_TRUE(a);
    EXPECT_EQ(a[0] + a[1] + a[2], 0);
    a[1] = 7;
    // Detach leaves the array empty and hands the memory to the caller, who frees it with
    // CoTaskMemFree.
    int* raw = a.Detach();
    EXPECT_FALSE(a);
    EXPECT_EQ(raw[1], 7);
    CoTaskMemFree(raw);
}

TEST(CComBSTR, BuildsAppendsAndCompares)
{
    CComBSTR s(u"abc");
    s += u"def";
    s.Append(u'!');
    s.Append(CComBSTR(3, u"x\0y"));
    // 3 + 3 + 1 + 3 characters; the zero inside the last piece counts like any other.
    EXPECT_EQ(s.Length(), 10u);
    EXPECT_EQ(s.View(), std::u16string_view(u"abcdef!x\0y", 10));

    CComBSTR empty;
    EXPECT_TRUE(!empty);
    EXPECT_TRUE(empty == u"");
    // A null string and an allocated empty one compare equal.
    EXPECT_TRUE(empty == CComBSTR(u""));
    EXPECT_TRUE(CComBSTR(u"a") < CComBSTR(u"b"));
    // Narrow text is read as UTF-8: six bytes become four characters.
    EXPECT_EQ(CComBSTR("gr\xc3\xbc\xc3\x9f").View(), u"grüß");
}

TEST(CComBSTR, CopyDetachAttach)
{
    CComBSTR s(3, u"a\0b");
    BSTR copy = nullptr;
    ASSERT_EQ(s.CopyTo(&copy), S_OK);
    EXPECT_NE(copy, s.m_str);
    EXPECT_EQ(SysStringLen(copy), 3u);

    CComBSTR other;
    // Attach takes over the string itself, so copy must not be freed separately; after Detach the
    // caller has to free it again.
    other.Attach(copy);
    EXPECT_EQ(other, s);
    BSTR detached = other.Detach();
    EXPECT_EQ(other.m_str, nullptr);
    SysFreeString(detached);

    // Taking the address gives access to the held BSTR, so a string stored there as an out
    // parameter belongs to the wrapper.
    CComBSTR out;
    *&out = SysAllocString(u"filled");
    EXPECT_EQ(out, u"filled");
    CComBSTR moved(std::move(out));
    EXPECT_EQ(out.m_str, nullptr);
    EXPECT_EQ(moved, u"filled");
}
