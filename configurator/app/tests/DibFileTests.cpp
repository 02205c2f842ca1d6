// Bitmap files as the splash reads them: good ones in both header forms,
// and short, corrupt and oversized ones that give no bitmap.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>

#include "configurator/app/DibFile.h"
#include "configurator/app/tests/BmpFixture.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"
#include "platform/testsupport/CTempDir.h"

namespace configapp {
namespace {

// Builds bitmap files in memory, has ParseDibFile accept or refuse them, and checks the sizes,
// palette, image and drawing obtained from the accepted ones. ParseDibFile gives an empty result
// for bytes it refuses, which is why results are tested before their details are read.
// LoadDibFromFile is checked on real files in a temporary folder, including its size limit. The
// test that draws into a device context starts the wx application first.
TEST(DibFile, ReadsBothHeaderFormsAndTheirColourTables)
{
    const auto info = ParseDibFile(test::Bmp({}), false);
    ASSERT_TRUE(info);
    EXPECT_EQ(GetDibWidth(*info), 4);
    EXPECT_EQ(GetDibHeight(*info), 2);
    EXPECT_EQ(GetDibColorCount(*info), 16);
    // 16 entries of 4 bytes make 64. The bits offset of 104 adds the 40-byte header to that, so it
    // counts from the info header and leaves out the 14 bytes of the file header.
    EXPECT_EQ(GetDibColorTableSize(*info), 64u);
    EXPECT_EQ(GetDibBitsOffset(*info), 104u);
    const auto palette = CreatePaletteFromDib(*info);
    ASSERT_EQ(palette.size(), 16u);
    // The fixture's colour i has red i, green 2i and blue 3i, so entry 5 is 5, 10, 15; three
    // different values would expose swapped channels.
    EXPECT_EQ(palette[5].red, 5);
    EXPECT_EQ(palette[5].green, 10);
    EXPECT_EQ(palette[5].blue, 15);

    // The 12-byte header form has colour entries of 3 bytes, so two entries take 6 bytes instead
    // of 8.
    const auto core = ParseDibFile(
        test::Bmp({.width = 8, .height = 1, .bits = 1, .headerBytes = 12, .tableEntries = 2, .pixelBytes = 4}), false);
    ASSERT_TRUE(core);
    EXPECT_EQ(GetDibWidth(*core), 8);
    EXPECT_EQ(GetDibColorCount(*core), 2);
    EXPECT_EQ(GetDibColorTableSize(*core), 6u);

    const auto trueColour =
        ParseDibFile(test::Bmp({.bits = 24, .colorsUsed = 0, .tableEntries = 0, .pixelBytes = 24}), false);
    ASSERT_TRUE(trueColour);
    // 24-bit pixels carry their own colours, so an empty palette is the right result here and not
    // a failure.
    EXPECT_TRUE(CreatePaletteFromDib(*trueColour).empty());
}

TEST(DibFile, RefusesWhatDoesNotFitItsBlock)
{
    std::vector<std::uint8_t> wrongMagic = test::Bmp({});
    wrongMagic[1] = 'A';
    std::vector<std::uint8_t> fileHeaderOnly = test::Bmp({});
    fileHeaderOnly.resize(14);
    std::vector<std::uint8_t> headerTooLong = test::Bmp({});
    // The info header starts at offset 14 with its own size, which now claims 4000 bytes, far more
    // than the buffer holds.
    test::Put32(headerTooLong, 14, 4000);
    // Compression is allowed in every case but the last, so it cannot be the reason for those
    // refusals.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool anyCompression;
    } cases[] = {
        {"shorter than the file header", {'B', 'M', 0, 0, 0}, true},
        {"not BM", wrongMagic, true},
        {"nothing after the file header", fileHeaderOnly, true},
        {"unknown header size", test::Bmp({.headerBytes = 20}), true},
        {"header longer than the file", headerTooLong, true},
        {"colour count beyond the file", test::Bmp({.colorsUsed = 0xFFFFFFFF}), true},
        {"colour table cut short", test::Bmp({.tableEntries = 15, .pixelBytes = 0}), true},
        {"pixels cut short", test::Bmp({.height = 3}), true},
        {"huge width", test::Bmp({.width = 0x7FFFFFFF}), true},
        {"negative width", test::Bmp({.width = -4}), true},
        {"no rows", test::Bmp({.height = 0}), true},
        {"7 bits per pixel", test::Bmp({.bits = 7}), true},
        {"compressed when not allowed", test::Bmp({.compression = 1}), false},
    };
    for (const auto& c : cases) EXPECT_FALSE(ParseDibFile(c.bytes, c.anyCompression)) << c.what;
    EXPECT_TRUE(ParseDibFile(test::Bmp({.compression = 1}), true)) << "compression allowed";
    // A negative height is valid and means that the rows are stored top first, unlike a negative
    // width, which is refused above.
    EXPECT_TRUE(ParseDibFile(test::Bmp({.height = -2}), false)) << "top-down rows";
}

TEST(DibFile, LoadsFilesUpToTheSizeLimit)
{
    ::test::CTempDir dir;
    const std::filesystem::path folder = dir.Path();
    const auto good = folder / "good.bmp";
    const auto bytes = test::Bmp({});
    test::WriteFile(good, bytes);
    EXPECT_TRUE(LoadDibFromFile(good));
    EXPECT_FALSE(LoadDibFromFile(folder / "missing.bmp"));
    const auto huge = folder / "huge.bmp";
    std::filesystem::copy_file(good, huge);
    // The file begins as a copy of one that loads, and resizing only appends zeros, so its length,
    // one byte over the limit, is the only thing left to refuse.
    std::filesystem::resize_file(huge, kMaxDibFileBytes + 1);
    EXPECT_FALSE(LoadDibFromFile(huge));
}

TEST(DibFile, PixelsComeOutUprightInTheirColours)
{
    // 2 x 2, 8 bits: bottom row indexes 0 1, top row 4 5 (rows of 4 bytes).
    const auto dib = ParseDibFile(test::Bmp({.width = 2}), false);
    ASSERT_TRUE(dib);
    const wxImage image = DibToImage(*dib);
    ASSERT_TRUE(image.IsOk());
    // Row 0 of the image is the top one. Pixel (0,0) has index 4 and red 4, (1,0) has index 5 and
    // blue 15, and (1,1) in the bottom row has index 1 and green 2.
    EXPECT_EQ(image.GetRed(0, 0), 4);
    EXPECT_EQ(image.GetBlue(1, 0), 15);
    EXPECT_EQ(image.GetGreen(1, 1), 2);
    // Compressed pixels are not drawn.
    EXPECT_FALSE(DibToImage(*ParseDibFile(test::Bmp({.compression = 1}), true)).IsOk());
}

TEST(DibFile, DrawsStretchedIntoTheDestination)
{
    test::App();
    const auto dib =
        ParseDibFile(test::Bmp({.width = 2, .bits = 24, .colorsUsed = 0, .tableEntries = 0, .pixelBytes = 16}), false);
    ASSERT_TRUE(dib);
    // The target is larger than the 4 x 4 destination and filled with white, so drawing outside
    // the destination would show. Each source pixel covers 2 x 2 target pixels.
    wxBitmap target(8, 8, 24);
    wxMemoryDC dc(target);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    EXPECT_EQ(DrawDibStretched(dc, wxRect(0, 0, 4, 4), *dib, wxRect(0, 0, 2, 2)), 2);
    // The bitmap must be released from the memory DC before it is converted to an image.
    dc.SelectObject(wxNullBitmap);
    const wxImage drawn = target.ConvertToImage();
    // Top-left source pixel = top row, bytes 8..10 as blue, green, red.
    EXPECT_EQ(drawn.GetRed(1, 1), 10);
    EXPECT_EQ(drawn.GetBlue(1, 1), 8);
    // Target pixel (3,3) falls on source pixel (1,1). The bottom row is stored first, so its
    // second pixel is bytes 3..5, with red last at 5.
    EXPECT_EQ(drawn.GetRed(3, 3), 5) << "stretched bottom-right";
    EXPECT_EQ(drawn.GetRed(7, 0), 255) << "outside the destination";
}

} // namespace
} // namespace configapp
