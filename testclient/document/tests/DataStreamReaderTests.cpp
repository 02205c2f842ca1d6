// Reading "OPCSTMFORMATDATATIME" blocks: well-formed ones in full, damaged
// ones as far as they fit, never outside the block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "testclient/document/DataStreamReader.h"
#include "testclient/document/ValueText.h"
#include "platform/opc/testsupport/StreamBlock.h"

namespace testclient {
namespace {

using opctest::CStreamBlock;

// The block copied into memory of exactly its size, so that a read past
// the end is caught by the address sanitizer.
std::vector<CStreamItemValue> Read(const std::vector<BYTE>& bytes, size_t size)
{
    auto exact = std::make_unique<BYTE[]>(size);
    std::memcpy(exact.get(), bytes.data(), std::min(size, bytes.size()));
    return ReadDataTimeStream(exact.get(), size);
}
std::vector<CStreamItemValue> Read(const std::vector<BYTE>& bytes)
{
    return Read(bytes, bytes.size());
}

// Three items: I4 at 80, BSTR "Tank" at 96, I2 array {5, -6, 7} from bound 1 at 126.
CStreamBlock WellFormed()
{
    // A 20-byte group header and 20 bytes per item header put the first value at 20 + 3 * 20 = 80.
    // The I4 takes a 16-byte variant, up to 96. The string takes 16, a 4-byte length and five
    // 2-byte characters with the terminator, up to 126.
    CStreamBlock block(3);
    block.Item(11, 80, 0xC0);
    block.Item(12, 96, 0x40);
    block.Item(13, 126, 0xC0);
    block.Variant(VT_I4, 123456);
    block.String(u"Tank", 8);
    block.Variant(VT_ARRAY | VT_I2, 0);
    block.Descriptor(2, 3, 1);
    block.Put16(5);
    block.Put16(uint16_t(-6));
    block.Put16(7);
    return block;
}

TEST(DataStreamReader, ReadsWellFormedBlock)
{
    const CStreamBlock block = WellFormed();
    // 126 plus the variant, the array descriptor and three 2-byte elements: 172 bytes.
    ASSERT_EQ(block.Size(), 126u + 16 + 24 + 6);
    const auto items = Read(block.Bytes());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].hClient, 11u);
    EXPECT_EQ(items[0].value.vt, VT_I4);
    EXPECT_EQ(items[0].value.lVal, 123456);
    EXPECT_EQ(items[1].hClient, 12u);
    EXPECT_EQ(items[1].wQuality, 0x40);
    ASSERT_EQ(items[1].value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(items[1].value.bstrVal), u"Tank");
    // SysStringLen counts characters: the 8 bytes in the stream give 4, without the terminator.
    EXPECT_EQ(SysStringLen(items[1].value.bstrVal), 4u);
    ASSERT_EQ(items[2].value.vt, VT_ARRAY | VT_I2);
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(items[2].value.parray, 1, &lower);
    SafeArrayGetUBound(items[2].value.parray, 1, &upper);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(FormatValueText(items[2].value, items[2].wQuality), "5, -6, 7");
}

TEST(DataStreamReader, DamagedBlocksApplyWhatFits)
{
    const std::vector<BYTE> good = WellFormed().Bytes();
    // Overwrites four bytes, low byte first, in a copy, so a case damages just one field of the
    // good block.
    const auto patched = [&](size_t at, uint32_t value) {
        std::vector<BYTE> bytes = good;
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = BYTE(value >> (8 * i));
        return bytes;
    };
    // The offsets follow from WellFormed: 4 is the item count, 20 + 4 the first item's value
    // offset, 96 + 16 the string's length, and 126 + 16 starts the array descriptor, with the
    // element size at 4 and the count at 16. A damaged value costs only its own item, but a block
    // cut within the item headers yields none. Offsets near 4 GB check for wrapping: 0xFFFFFFF8 +
    // 16 is 8 in 32 bits, which would look like a place inside the block.
    const struct {
        const char* name;
        std::vector<BYTE> bytes;
        size_t size;
        std::vector<OPCHANDLE> handles; // the items read
    } cases[] = {
        {"cut inside the array's elements", good, good.size() - 1, {11, 12}},
        {"cut inside the string", good, 100, {11}},
        {"cut inside the item headers", good, 20 + 20 + 10, {}},
        {"cut inside the group header", good, 6, {}},
        {"empty block", good, 0, {}},
        {"value offset past the end", patched(20 + 4, 100000), good.size(), {12, 13}},
        {"value offset near 4 GB", patched(20 + 4, 0xFFFFFFF8u), good.size(), {12, 13}},
        {"item count too large for the block", patched(4, 0x7FFFFFFFu), good.size(), {11, 12, 13}},
        {"string length past the end", patched(96 + 16, 5000), good.size(), {11, 13}},
        {"string length near 4 GB", patched(96 + 16, 0xFFFFFFFEu), good.size(), {11, 13}},
        {"array count past the end", patched(126 + 16 + 16, 0x40000000u), good.size(), {11, 12}},
        {"array element size unlike its type", patched(126 + 16 + 4, 8), good.size(), {11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = Read(c.bytes, c.size);
        std::vector<OPCHANDLE> handles;
        for (const auto& item : items) handles.push_back(item.hClient);
        EXPECT_EQ(handles, c.handles);
    }
}

// FormatValueText would join string elements, so the "?" for VT_BSTR comes from what the reader
// hands over. The item itself must still be in the result.
TEST(DataStreamReader, ArraysOfStringsOrVariantsShowUnknown)
{
    for (VARTYPE element : {VARTYPE(VT_BSTR), VARTYPE(VT_VARIANT)}) {
        SCOPED_TRACE(element);
        CStreamBlock block(1);
        // With one item header the value starts at 20 + 20 = 40.
        block.Item(4, 40, 0xC0);
        block.Variant(VARTYPE(VT_ARRAY | element), 0);
        block.Descriptor(4, 2, 0);
        block.Put32(0);
        block.Put32(0);
        const auto items = Read(block.Bytes());
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(FormatValueText(items[0].value, items[0].wQuality), "?");
    }
}

// An interface pointer taken from a byte stream means nothing here, so that item is dropped, and
// the next one is read all the same.
TEST(DataStreamReader, TypesItCannotCarryAreLeftOut)
{
    CStreamBlock block(2);
    block.Item(1, 60, 0xC0);
    block.Item(2, 76, 0xC0);
    block.Variant(VT_DISPATCH, 0x1234);
    block.Variant(VT_R8, 0x4004000000000000ull); // 2.5
    const auto items = Read(block.Bytes());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].hClient, 2u);
    EXPECT_EQ(items[0].value.dblVal, 2.5);
}

} // namespace
} // namespace testclient
