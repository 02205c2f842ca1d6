// Device-independent bitmaps as the configurator reads them from bitmap
// files (the splash picture): the packed bitmap is everything after the
// 14-byte file header ("BM"): a 40-byte (or longer) info header or a 12-byte
// core header, the colour table, the pixels. The reader checks header size,
// colour count and pixel bytes against the block, so every function below
// stays inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

class wxDC;
class wxImage;
class wxRect;

namespace configapp {

using PackedDib = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kMaxDrawnDibPixels = 4096u * 4096;

// Larger files are not read at all.
inline constexpr std::uintmax_t kMaxDibFileBytes = 64u * 1024 * 1024;

// The packed bitmap of a bitmap file, or none: a missing, short, corrupt
// or oversized file; with anyCompression false also a compression other
// than none (0) or bit fields (3).
std::optional<PackedDib> LoadDibFromFile(const std::filesystem::path& file);
std::optional<PackedDib> LoadDibFromFileEx(const std::filesystem::path& file, bool anyCompression);
// The same over a file's bytes.
std::optional<PackedDib> ParseDibFile(std::span<const std::uint8_t> fileBytes, bool anyCompression);

// Over a packed bitmap that the reader accepted.
int GetDibWidth(const PackedDib& dib);
int GetDibHeight(const PackedDib& dib);
int GetDibColorCount(const PackedDib& dib);
std::size_t GetDibColorTableSize(const PackedDib& dib);
// Offset of the pixels in the block.
std::size_t GetDibBitsOffset(const PackedDib& dib);

struct DibColour {
    std::uint8_t red = 0, green = 0, blue = 0, flags = 0;
};
// One entry per colour of the colour table; empty for a bitmap without one.
std::vector<DibColour> CreatePaletteFromDib(const PackedDib& dib);

// The pixels as an image; an empty image when they cannot be drawn (as
// below).
wxImage DibToImage(const PackedDib& dib);
// Draws the source rectangle of the bitmap stretched into the destination
// rectangle; the number of scan lines drawn, 0 when the bitmap's pixel
// format cannot be drawn (compressed, bit fields) or it has more than
// kMaxDrawnDibPixels pixels.
int DrawDibStretched(wxDC& dc, const wxRect& destination, const PackedDib& dib, const wxRect& source);

} // namespace configapp
