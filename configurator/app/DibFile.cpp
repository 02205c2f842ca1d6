/*
 * Reads bitmap files into a packed block (header, colour table, pixels) and draws from it.
 * ParseDibFile drops the file header and checks sizes and ranges once; the getters and DibToImage
 * then read at computed offsets without checking again, so they need a block that passed it. Two
 * header layouts are handled throughout: the 12-byte core header with 16-bit sizes and 3-byte
 * colours, and the info header of 40 bytes or more with 32-bit sizes and 4-byte colours.
 * DrawDibStretched converts the block to an image on every call.
 */
#include "configurator/app/DibFile.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

namespace configapp {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// Assembles little-endian values byte by byte, so neither the alignment of the data nor the byte
// order of the machine matters. The bytes 28 00 00 00 in hexadecimal give 40.
std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool IsCore(const PackedDib& dib)
{
    // Either header begins with its own size, which tells the layouts apart.
    return U32(dib.data()) == kCoreHeaderBytes;
}
int BitCount(const PackedDib& dib)
{
    return U16(dib.data() + (IsCore(dib) ? 10 : 14));
}
std::uint32_t Compression(const PackedDib& dib)
{
    return IsCore(dib) ? kBiRgb : U32(dib.data() + 16);
}
// Number of colour table entries. An info header may state it; zero there means the full table for
// the depth, such as 16 entries at 4 bits, and none above 8 bits.
std::uint64_t ColourCount(const std::uint8_t* header, bool core, int bits)
{
    if (!core) {
        if (const std::uint32_t used = U32(header + 32); used != 0) return used;
    }
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}
std::uint64_t Stride(std::uint64_t width, int bits)
{
    // Rows are padded to whole 4-byte units. Three pixels of 24 bits are 72 bits: (72 + 31) / 32
    // is 3, so the row takes 12 bytes.
    return (width * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
}

} // namespace

std::optional<PackedDib> ParseDibFile(std::span<const std::uint8_t> fileBytes, bool anyCompression)
{
    if (fileBytes.size() < kFileHeaderBytes || fileBytes.size() > kMaxDibFileBytes || fileBytes[0] != 'B' ||
        fileBytes[1] != 'M')
        return std::nullopt;
    const std::span<const std::uint8_t> block = fileBytes.subspan(kFileHeaderBytes);
    // Guarantees the size field and all core header fields; the longer header is checked below
    // before its fields are read.
    if (block.size() < kCoreHeaderBytes) return std::nullopt;
    const std::uint8_t* h = block.data();
    const std::uint32_t headerBytes = U32(h);
    const bool core = headerBytes == kCoreHeaderBytes;
    if (!core && (headerBytes < kInfoHeaderBytes || headerBytes > block.size())) return std::nullopt;

    std::int64_t width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = kBiRgb;
    if (core) {
        width = U16(h + 4);
        height = U16(h + 6);
        bits = U16(h + 10);
    } else {
        // The sizes are signed here: a negative height means the first stored row is the top one.
        width = static_cast<std::int32_t>(U32(h + 4));
        height = static_cast<std::int32_t>(U32(h + 8));
        bits = U16(h + 14);
        compression = U32(h + 16);
    }
    // INT32_MIN has no positive counterpart in 32 bits, so it is refused here and later code can
    // negate a height freely.
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
    if (!anyCompression && compression != kBiRgb && compression != kBiBitfields) return std::nullopt;

    // Computed in 64 bits, so even the largest stated colour count can't wrap round and pass the
    // size test.
    const std::uint64_t tableBytes = ColourCount(h, core, bits) * (core ? 3 : 4);
    const std::uint64_t bitsOffset = headerBytes + tableBytes;
    if (bitsOffset > block.size()) return std::nullopt;
    // The length of other compressed pixel data does not follow from the dimensions, so it is not
    // checked. An uncompressed 100 by 50 picture at 8 bits needs 40 + 1024 + 5000 = 6064 bytes of
    // block.
    if (compression == kBiRgb || compression == kBiBitfields) {
        const std::uint64_t pixelBytes =
            Stride(static_cast<std::uint64_t>(width), bits) * static_cast<std::uint64_t>(height < 0 ? -height : height);
        // The subtraction can't go below zero, since bitsOffset was compared with the block size
        // above.
        if (pixelBytes > block.size() - bitsOffset) return std::nullopt;
    }
    return PackedDib(block.begin(), block.end());
}

std::optional<PackedDib> LoadDibFromFileEx(const std::filesystem::path& file, bool anyCompression)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (error || size > kMaxDibFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A file that turns out shorter than its reported size fails here. An empty one passes and is
    // refused by ParseDibFile.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return ParseDibFile(bytes, anyCompression);
}

std::optional<PackedDib> LoadDibFromFile(const std::filesystem::path& file)
{
    // Accepts compressed pictures that DibToImage can't draw, so a caller that wants to show one
    // must test the image.
    return LoadDibFromFileEx(file, true);
}

int GetDibWidth(const PackedDib& dib)
{
    return IsCore(dib) ? U16(dib.data() + 4) : static_cast<std::int32_t>(U32(dib.data() + 4));
}

int GetDibHeight(const PackedDib& dib)
{
    // Negative for rows stored top down, which only the info header can express; a core height is
    // unsigned.
    return IsCore(dib) ? U16(dib.data() + 6) : static_cast<std::int32_t>(U32(dib.data() + 8));
}

int GetDibColorCount(const PackedDib& dib)
{
    return static_cast<int>(ColourCount(dib.data(), IsCore(dib), BitCount(dib)));
}

std::size_t GetDibColorTableSize(const PackedDib& dib)
{
    return static_cast<std::size_t>(GetDibColorCount(dib)) * (IsCore(dib) ? 3 : 4);
}

std::size_t GetDibBitsOffset(const PackedDib& dib)
{
    return U32(dib.data()) + GetDibColorTableSize(dib);
}

std::vector<DibColour> CreatePaletteFromDib(const PackedDib& dib)
{
    std::vector<DibColour> palette;
    const bool core = IsCore(dib);
    const std::size_t entry = core ? 3 : 4;
    const std::uint8_t* table = dib.data() + U32(dib.data());
    // Entries are stored blue, green, red, with a fourth byte in the info layout that is skipped;
    // they are turned round here.
    for (int i = 0; i < GetDibColorCount(dib); ++i, table += entry)
        palette.push_back({table[2], table[1], table[0], 0});
    return palette;
}

// Returns an invalid image for anything but plain uncompressed pixels, and for a picture over the
// pixel limit. The limit is tested in 64 bits before any image memory is allocated.
wxImage DibToImage(const PackedDib& dib)
{
    const int bits = BitCount(dib);
    const int width = GetDibWidth(dib);
    const int storedHeight = GetDibHeight(dib);
    const int height = storedHeight < 0 ? -storedHeight : storedHeight;
    if (Compression(dib) != kBiRgb ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxDrawnDibPixels)
        return {};
    const std::vector<DibColour> palette = CreatePaletteFromDib(dib);
    const std::uint8_t* pixels = dib.data() + GetDibBitsOffset(dib);
    const std::size_t stride = static_cast<std::size_t>(Stride(static_cast<std::uint64_t>(width), bits));

    // The memory is left uncleared, because the loops below write each pixel.
    wxImage image(width, height, false);
    unsigned char* out = image.GetData();
    for (int y = 0; y < height; ++y) {
        // Rows usually run bottom up: with height 10, output row 0 comes from stored row 9.
        const std::uint8_t* row = pixels + stride * static_cast<std::size_t>(storedHeight < 0 ? y : height - 1 - y);
        for (int x = 0; x < width; ++x, out += 3) {
            DibColour c;
            if (bits <= 8) {
                const int perByte = 8 / bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 gives shift 4, the
                // high half of the byte, and x = 1 gives shift 0, the low half.
                const int shift = 8 - bits * (x % perByte + 1);
                const unsigned index = (row[x / perByte] >> shift) & ((1u << bits) - 1);
                // The table may hold fewer colours than the depth allows; an index beyond it
                // leaves the initial colour.
                if (index < palette.size()) c = palette[index];
            } else if (bits == 16) {
                // Five bits each for red, green and blue, from high to low. Shifting left by 3
                // maps the largest value 31 to 248.
                const unsigned v = U16(row + 2 * x);
                c = {static_cast<std::uint8_t>((v >> 10 & 31) << 3), static_cast<std::uint8_t>((v >> 5 & 31) << 3),
                     static_cast<std::uint8_t>((v & 31) << 3), 0};
            } else {
                // Blue comes first at 24 and 32 bits; the fourth byte at 32 bits is not used.
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bits / 8);
                c = {p[2], p[1], p[0], 0};
            }
            out[0] = c.red;
            out[1] = c.green;
            out[2] = c.blue;
        }
    }
    return image;
}

// Returns the number of source rows used, or 0 when nothing was drawn.
int DrawDibStretched(wxDC& dc, const wxRect& destination, const PackedDib& dib, const wxRect& source)
{
    const wxImage image = DibToImage(dib);
    if (!image.IsOk()) return 0;
    // Only the part of source inside the picture is used, and that part is stretched over the
    // whole destination.
    const wxRect clipped = source.Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
    if (clipped.IsEmpty() || destination.IsEmpty()) return 0;
    wxImage part = image.GetSubImage(clipped);
    // Equal sizes skip the scaling, as when the splash paints itself at its own size.
    if (part.GetWidth() != destination.width || part.GetHeight() != destination.height)
        part.Rescale(destination.width, destination.height, wxIMAGE_QUALITY_NEAREST);
    dc.DrawBitmap(wxBitmap(part), destination.GetTopLeft());
    return clipped.height;
}

} // namespace configapp
