// Small bitmap files for the tests of the bitmap reader and the splash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace configapp::test {

// Stores the low 16 bits of v, low byte first, so 0x1234 becomes 0x34, 0x12. The vector must
// already reach at + 2 bytes.
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// The fields are independent and nothing reconciles them, so a test can describe a file whose
// header disagrees with its contents. The defaults give 14 + 40 + 16 * 4 + 8 = 126 bytes.
struct BmpShape {
    std::int32_t width = 4, height = 2;
    int bits = 8;
    std::uint32_t colorsUsed = 16;
    std::uint32_t compression = 0;
    std::uint32_t headerBytes = 40;
    std::size_t tableEntries = 16;
    std::size_t pixelBytes = 8; // 4 bytes per row of 4 pixels
};

// A bitmap file; colour i of the table is (i, 2i, 3i), pixel bytes count up.
inline std::vector<std::uint8_t> Bmp(const BmpShape& s)
{
    // The 12-byte header goes with 3-byte colours; the others have a fourth byte, left zero here.
    const std::size_t entry = s.headerBytes == 12 ? 3 : 4;
    std::vector<std::uint8_t> b(14 + s.headerBytes + s.tableEntries * entry + s.pixelBytes);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 14, s.headerBytes);
    // This short header holds 16-bit sizes and has no place for compression or colorsUsed, which
    // are ignored.
    if (s.headerBytes == 12) {
        Put16(b, 18, static_cast<std::uint32_t>(s.width));
        Put16(b, 20, static_cast<std::uint32_t>(s.height));
        Put16(b, 22, 1);
        Put16(b, 24, static_cast<std::uint32_t>(s.bits));
    } else {
        Put32(b, 18, static_cast<std::uint32_t>(s.width));
        Put32(b, 22, static_cast<std::uint32_t>(s.height));
        Put16(b, 26, 1);
        Put16(b, 28, static_cast<std::uint32_t>(s.bits));
        Put32(b, 30, s.compression);
        Put32(b, 46, s.colorsUsed);
    }
    std::size_t at = 14 + s.headerBytes;
    for (std::size_t i = 0; i < s.tableEntries; ++i, at += entry) {
        // Values wrap at a byte: entry 86 gets blue 258 - 256 = 2.
        b[at] = static_cast<std::uint8_t>(3 * i); // blue
        b[at + 1] = static_cast<std::uint8_t>(2 * i);
        b[at + 2] = static_cast<std::uint8_t>(i); // red
    }
    for (std::size_t i = 0; i < s.pixelBytes; ++i) b[at + i] = static_cast<std::uint8_t>(i);
    return b;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are flushed before a
    // test opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace configapp::test
