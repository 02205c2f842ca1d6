/*
 * Turns a stream block into client handles, qualities and variants without casting it to
 * structures. The group header gives the item count, each item header gives the offset of its
 * value, and the type word found there chooses between the string, array and fixed-size readers.
 * All reads go through one bounded view, and a value that cannot be read costs only its own item.
 */
#include "testclient/document/DataStreamReader.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/com/oleaut/AutoTypes.h"

namespace testclient {
namespace {

constexpr size_t kGroupHeaderSize = 20;
constexpr size_t kItemHeaderSize = 20;
constexpr size_t kVariantSize = 16;
constexpr size_t kValueOffset = 8; // of the value's bytes in the VARIANT image
constexpr size_t kArrayDescriptorSize = 24;

// A bounded view of the block; every read says whether it fitted.
class CBlockView {
public:
    CBlockView(const BYTE* block, size_t size) : m_block(block), m_size(size) {}

    // Subtracting instead of adding the two arguments avoids a wrap. In a 100-byte block, offset
    // 90 with length 20 fails because only 10 bytes remain.
    bool Fits(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }
    const BYTE* At(uint64_t offset) const { return m_block + offset; }

    std::optional<uint32_t> U32(uint64_t offset) const
    {
        // Assembled from single bytes, so neither the block's alignment nor the host's byte order
        // matters: 01 02 00 00 gives 513.
        if (!Fits(offset, 4)) return std::nullopt;
        const BYTE* p = At(offset);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    std::optional<uint16_t> U16(uint64_t offset) const
    {
        if (!Fits(offset, 2)) return std::nullopt;
        const BYTE* p = At(offset);
        return uint16_t(p[0] | p[1] << 8);
    }

private:
    const BYTE* m_block;
    size_t m_size;
};

// Bytes of one value of a type a stream can carry in place (numbers,
// dates, booleans, error codes); 0 for VT_EMPTY and VT_NULL, nullopt for a
// type whose value is an address or a record.
std::optional<size_t> FixedSize(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_VARIANT: return std::nullopt;
    default:
        // A size of 0 from the table becomes nullopt, which keeps an unsupported type apart from
        // the empty types above.
        if (const UINT size = oleaut::ElementSize(vt)) return size;
        return std::nullopt;
    }
}

bool ReadString(const CBlockView& view, uint64_t offset, CComVariant& out)
{
    // With the value at offset 60, the byte count is at 76 and the characters start at 80. The
    // count is in bytes, so three UTF-16 characters give 6.
    const auto byteCount = view.U32(offset + kVariantSize);
    if (!byteCount || !view.Fits(offset + kVariantSize + 4, *byteCount)) return false;
    BSTR text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(view.At(offset + kVariantSize + 4)), *byteCount);
    if (text == nullptr) return false;
    out.Clear();
    out.vt = VT_BSTR;
    out.bstrVal = text;
    return true;
}

bool ReadArray(const CBlockView& view, uint64_t offset, VARTYPE elementType, CComVariant& out)
{
    const uint64_t descriptor = offset + kVariantSize;
    if (!view.Fits(descriptor, kArrayDescriptorSize)) return false;
    const auto dims = view.U16(descriptor);
    const auto elementSize = view.U32(descriptor + 4);
    const auto count = view.U32(descriptor + 16);
    const auto lowerBound = view.U32(descriptor + 20);
    // The optionals hold values here because the whole descriptor was found to fit.
    if (*dims != 1) return false;
    if (elementType == VT_BSTR || elementType == VT_VARIANT) {
        // The elements were addresses in the writer's process.
        out.Clear();
        return true;
    }
    const auto size = FixedSize(elementType);
    if (!size || *size == 0 || *elementSize != *size) return false;
    // Multiplied in 64 bits: 0x40000000 elements of 4 bytes would come out as 0 in 32 bits and
    // pass the check below.
    const uint64_t dataSize = uint64_t(*count) * *size;
    if (!view.Fits(descriptor + kArrayDescriptorSize, dataSize)) return false;
    SAFEARRAY* psa = SafeArrayCreateVector(elementType, LONG(int32_t(*lowerBound)), *count);
    if (psa == nullptr) return false;
    if (dataSize != 0) std::memcpy(psa->pvData, view.At(descriptor + kArrayDescriptorSize), size_t(dataSize));
    out.Clear();
    out.vt = VARTYPE(VT_ARRAY | elementType);
    out.parray = psa;
    return true;
}

bool ReadValue(const CBlockView& view, uint64_t offset, CComVariant& out)
{
    if (!view.Fits(offset, kVariantSize)) return false;
    const VARTYPE vt = *view.U16(offset);
    if (vt == VT_BSTR) return ReadString(view, offset, out);
    if ((vt & ~VT_TYPEMASK) == VT_ARRAY) return ReadArray(view, offset, VARTYPE(vt & VT_TYPEMASK), out);
    const auto size = FixedSize(vt);
    if (!size) return false;
    out.Clear();
    out.vt = vt;
    // Clears all eight bytes first, since a narrower value overwrites only some of them.
    out.llVal = 0;
    std::memcpy(&out.llVal, view.At(offset + kValueOffset), *size);
    return true;
}

} // namespace

std::vector<CStreamItemValue> ReadDataTimeStream(const BYTE* block, size_t size)
{
    std::vector<CStreamItemValue> items;
    if (block == nullptr) return items;
    const CBlockView view(block, size);
    const auto count = view.U32(4);
    if (!count || !view.Fits(0, kGroupHeaderSize)) return items;
    for (uint64_t i = 0; i < *count; ++i) {
        const uint64_t header = kGroupHeaderSize + i * kItemHeaderSize;
        // Ends the loop early when the count claims more than the block holds: 100 bytes have room
        // for headers at 20, 40, 60 and 80, whatever the count says.
        if (!view.Fits(header, kItemHeaderSize)) break;
        CStreamItemValue item;
        item.hClient = *view.U32(header);
        item.wQuality = *view.U16(header + 8);
        if (ReadValue(view, *view.U32(header + 4), item.value)) items.push_back(std::move(item));
    }
    return items;
}

} // namespace testclient
