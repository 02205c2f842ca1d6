/*
 * Checks the bulk writer and reader for arrays of VARIANT against the encoding of one value at a
 * time. Valid arrays are written, compared byte for byte with that encoding, read back with and
 * without an arena, compared as values, and written again. Damaged copies of a valid encoding must
 * make the reader fail and still leave an array that can be freed. In both cases inArena tells the
 * caller whether FreeElements is needed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/RpcMarshal.h"
#include "platform/com/tests/AutoValueObjects.h"

using namespace com::rpc;

namespace {

// Set by hand to get a null pointer rather than an allocated string of length 0.
CComVariant NullBstr()
{
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    return v;
}

CComVariant ArrayOfLongs()
{
    SAFEARRAYBOUND bound{3, 0};
    CComVariant v;
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreate(VT_I4, 1, &bound);
    for (LONG i = 0; i < 3; ++i) static_cast<LONG*>(v.parray->pvData)[i] = i * 5;
    return v;
}

// The length counts bytes, so it may be odd, which no whole number of char16_t gives.
CComVariant ByteString(const char* bytes, UINT n)
{
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringByteLen(bytes, n);
    return v;
}

// No value is written together with its neighbours here, so the result is the yardstick for the
// bulk writer.
CBuffer OneByOne(const std::vector<CComVariant>& values)
{
    CBuffer bytes;
    CWriter w(bytes, nullptr);
    for (const auto& v : values) Marshal<VARIANT>::Write(w, v);
    EXPECT_FALSE(w.Failed());
    return bytes;
}

std::vector<uint8_t> Bytes(const CBuffer& b)
{
    return {b.Data(), b.Data() + b.Size()};
}

} // namespace

// Runs of numbers and strings between values of other kinds cross as the
// values would one by one, with and without a stub's arena; only values
// held wholly in the arena spare the stub clearing them.
TEST(VariantArrayMarshal, MixedRunsRoundTrip)
{
    const std::u16string longText(40000, u'x');
    // inArena is the result expected when an arena is set; the rows with a decimal or an array
    // expect false, so the caller frees their values.
    const struct {
        const char* name;
        std::vector<CComVariant> values;
        bool inArena;
    } cases[] = {
        {"numbers of every size",
         {CComVariant(BYTE(200)), CComVariant(SHORT(-7)), CComVariant(LONG(-100000)), CComVariant(LONGLONG(1) << 40),
          CComVariant(3.5f), CComVariant(2.25), CComVariant(true), CComVariant(ULONG(4000000000u)), Cy(-12345),
          Date(45000.5)},
         true},
        {"strings, empty and null",
         {Text(u"value"), Text(u""), NullBstr(), Text(std::u16string_view(u"a\0b", 3))},
         true},
        {"empty and null between numbers", {CComVariant(), CComVariant(LONG(1)), Null(), CComVariant(2.0)}, true},
        {"decimal breaks a run", {CComVariant(LONG(1)), Dec(12345, 2), CComVariant(u"after")}, false},
        {"array breaks a run", {CComVariant(u"before"), ArrayOfLongs(), CComVariant(LONG(9))}, false},
        {"string longer than the room reserved",
         {CComVariant(LONG(1)), CComVariant(longText.c_str()), CComVariant(2.0)},
         true},
        {"last values shorter than eight bytes",
         {CComVariant(u"x"), CComVariant(BYTE(1)), CComVariant(SHORT(2))},
         true},
        {"strings about the length copied a word at a time",
         {CComVariant(u"abc"), CComVariant(u"abcdefgh"), CComVariant(u"fifteen chars.."),
          CComVariant(u"sixteen chars..."), CComVariant(u"seventeen chars.."), ByteString("odd-len", 7),
          ByteString("thirty-one bytes, an odd length", 31), ByteString("thirty-three bytes, one past them", 33)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.values.size();
        CBuffer bytes;
        CWriter w(bytes, nullptr);
        // The cast treats an array of CComVariant as one of VARIANT, which holds only while
        // CComVariant adds no data of its own.
        WriteElements(w, static_cast<const VARIANT*>(c.values.data()), n);
        ASSERT_FALSE(w.Failed());
        EXPECT_EQ(Bytes(bytes), Bytes(OneByOne(c.values)));
        // Makes sure SameValue accepts a plain copy of each value before it judges the values read
        // back. Arrays are left out here and below; their contents are covered by writing them
        // again.
        for (const auto& v : c.values) {
            CComVariant copy;
            ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
            EXPECT_TRUE((v.vt & VT_ARRAY) || SameValue(copy, v)) << Describe(copy);
        }

        for (bool useArena : {false, true}) {
            SCOPED_TRACE(useArena ? "arena" : "task memory");
            CCallArena arena;
            CReader r(bytes.Data(), bytes.Size(), nullptr);
            if (useArena) r.SetArena(&arena);
            // Plain VARIANTs free nothing themselves, so unless all the values are in the arena
            // FreeElements must run at the end.
            std::vector<VARIANT> back(n);
            std::memset(static_cast<void*>(back.data()), 0, n * sizeof(VARIANT));
            bool inArena = false;
            ASSERT_TRUE(ReadVariants(r, back.data(), n, &inArena));
            EXPECT_EQ(r.Remaining(), 0u);
            EXPECT_EQ(inArena, useArena && c.inArena);
            for (size_t i = 0; i < n; ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE((back[i].vt & VT_ARRAY) || SameValue(back[i], c.values[i])) << Describe(back[i]);
                ASSERT_EQ(back[i].vt, c.values[i].vt);
                // A DECIMAL fills the words a number leaves zero.
                if (back[i].vt != VT_DECIMAL) {
                    EXPECT_EQ(back[i].wReserved1 | back[i].wReserved2 | back[i].wReserved3, 0);
                }
                // A string is terminated as any BSTR is.
                if (back[i].vt == VT_BSTR && back[i].bstrVal) {
                    const auto* bytes = reinterpret_cast<const uint8_t*>(back[i].bstrVal);
                    const UINT length = SysStringByteLen(back[i].bstrVal);
                    // Two zero bytes follow the counted ones even when the length is odd: for 7
                    // bytes, those at offsets 7 and 8.
                    EXPECT_EQ(bytes[length] | bytes[length + 1], 0);
                }
            }
            CBuffer again;
            CWriter wa(again, nullptr);
            WriteElements(wa, back.data(), n);
            EXPECT_EQ(Bytes(again), Bytes(bytes));
            if (!inArena) FreeElements(back.data(), n);
        }
    }
}

// A peer's bytes that end inside a value or claim more than they hold stop
// the reader; what was read before is freed as usual, and the values not
// read are left empty, whatever the array held before.
TEST(VariantArrayMarshal, MalformedValuesAreRefused)
{
    const std::vector<CComVariant> values = {CComVariant(LONG(7)), CComVariant(u"value"), CComVariant(2.5),
                                             CComVariant(u"tail")};
    CBuffer good;
    CWriter w(good, nullptr);
    WriteElements(w, static_cast<const VARIANT*>(values.data()), values.size());
    const std::vector<uint8_t> bytes = Bytes(good);
    // Offsets: LONG 0..5, "value" 6..21 (length at 8), R8 22..31, "tail" 32..45.
    ASSERT_EQ(bytes.size(), 46u);

    // Patches four bytes of a fresh copy. Each value is a two-byte type and then its data, a
    // string's being a four-byte length and the characters, so the lengths are at 6 + 2 = 8 and 32
    // + 2 = 34.
    auto withLength = [&](size_t at, uint32_t length) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(&b[at], &length, sizeof length);
        return b;
    };
    auto withType = [&](size_t at, VARTYPE vt) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(&b[at], &vt, sizeof vt);
        return b;
    };
    // Cut at 27, the R8 that starts at 22 has its type and three of its eight bytes.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"string longer than the frame", withLength(8, 0x7FFFFFFF)},
        {"string one byte past the end", withLength(34, 13)},
        {"cut inside a number", {bytes.begin(), bytes.begin() + 27}},
        {"cut inside the last string", {bytes.begin(), bytes.end() - 1}},
        {"unknown type", withType(22, 0x7F)},
        {"vector flag", withType(0, VT_VECTOR | VT_I4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool useArena : {false, true}) {
            CCallArena arena;
            CReader r(c.bytes.data(), c.bytes.size(), nullptr);
            if (useArena) r.SetArena(&arena);
            VARIANT back[4];
            // Garbage in the array and true in inArena show that the reader overwrites both on
            // failure; a slot left alone would have type 0xA5A5 and fail the check below.
            std::memset(static_cast<void*>(back), 0xA5, sizeof back);
            bool inArena = true;
            EXPECT_FALSE(ReadVariants(r, back, 4, &inArena));
            EXPECT_FALSE(r.Ok());
            EXPECT_FALSE(inArena);
            for (const VARIANT& v : back)
                EXPECT_TRUE(v.vt == VT_EMPTY || v.vt == VT_I4 || v.vt == VT_BSTR || v.vt == VT_R8);
            // Runs with the arena too, as inArena is false; it relies on the unread slots being
            // VT_EMPTY.
            FreeElements(back, 4);
        }
    }
}
