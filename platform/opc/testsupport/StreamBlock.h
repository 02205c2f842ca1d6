// Builds "OPCSTMFORMATDATATIME" blocks byte by byte, in the 32-bit
// little-endian layout a server writes, for fixtures and the fake server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace opctest {

class CStreamBlock {
public:
    // The group header with the item count; its size field is patched by Bytes().
    explicit CStreamBlock(uint32_t itemCount)
    {
        Put32(0);
        Put32(itemCount);
        Put32(1324);
        Put32(0);
        Put32(0);
    }

    void Put8(uint8_t v) { m_bytes.push_back(v); }
    void Put16(uint16_t v)
    {
        Put8(uint8_t(v));
        Put8(uint8_t(v >> 8));
    }
    void Put32(uint32_t v)
    {
        Put16(uint16_t(v));
        Put16(uint16_t(v >> 16));
    }
    void Put64(uint64_t v)
    {
        Put32(uint32_t(v));
        Put32(uint32_t(v >> 32));
    }
    void PutBytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
    }

    // An item header.
    void Item(uint32_t hClient, uint32_t valueOffset, uint16_t quality)
    {
        Put32(hClient);
        Put32(valueOffset);
        Put16(quality);
        Put16(0);
        Put64(0x01D0000000000000ull);
    }
    // A VARIANT image: type, three zero words, 8 bytes of value.
    void Variant(uint16_t vt, uint64_t valueBytes)
    {
        Put16(vt);
        Put16(0);
        Put32(0);
        Put64(valueBytes);
    }
    void String(const std::u16string& text, uint32_t byteCount)
    {
        Variant(8 /* VT_BSTR */, 0);
        Put32(byteCount);
        PutBytes(text.data(), text.size() * 2);
        Put16(0);
    }
    // A one-bound array descriptor.
    void Descriptor(uint32_t elementSize, uint32_t count, int32_t lowerBound)
    {
        Put16(1);
        Put16(0);
        Put32(elementSize);
        Put32(0);
        Put32(0);
        Put32(count);
        Put32(uint32_t(lowerBound));
    }

    size_t Size() const { return m_bytes.size(); }
    std::vector<BYTE> Bytes() const
    {
        std::vector<BYTE> out(m_bytes.begin(), m_bytes.end());
        const uint32_t size = uint32_t(out.size());
        for (int i = 0; i < 4; ++i) out[size_t(i)] = BYTE(size >> (8 * i));
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace opctest
