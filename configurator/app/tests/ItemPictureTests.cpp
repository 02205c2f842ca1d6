// The item pictures: both strips hold a picture of their own for every
// image index, masked in magenta, and the image lists add the dimmed ones.
// The strips, enlarged, are kept as item-pictures.png.
#include <set>

#include <wx/image.h>

#include "configurator/app/common/ItemPictures.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"

namespace configapp {
namespace {

using configdoc::IMAGE_COUNT;

TEST(ItemPictures, EveryIndexHasAPictureOfItsOwnInBothStrips)
{
    test::App();
    wxImage sheet(IMAGE_COUNT * 36, 32 + 4 + 16 * 2);
    sheet.SetRGB(wxRect(0, 0, sheet.GetWidth(), sheet.GetHeight()), 255, 255, 255);
    for (const auto& [id, size] : {std::pair{kSmallItemStrip, 16}, std::pair{kLargeItemStrip, 32}}) {
        SCOPED_TRACE(size);
        const wxImage strip = LoadItemStrip(id).ConvertToImage();
        ASSERT_TRUE(strip.IsOk());
        ASSERT_EQ(strip.GetWidth(), IMAGE_COUNT * size);
        ASSERT_EQ(strip.GetHeight(), size);
        std::set<std::string> pictures;
        for (int index = 0; index < IMAGE_COUNT; ++index) {
            SCOPED_TRACE(ItemPictureName(index));
            const wxImage picture = strip.GetSubImage(wxRect(index * size, 0, size, size));
            // Uncovered corners are the mask colour; something is drawn.
            EXPECT_EQ(wxColour(picture.GetRed(0, 0), picture.GetGreen(0, 0), picture.GetBlue(0, 0)),
                      wxColour(255, 0, 255));
            int covered = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    covered +=
                        !(picture.GetRed(x, y) == 255 && picture.GetGreen(x, y) == 0 && picture.GetBlue(x, y) == 255);
            EXPECT_GT(covered, size * size / 8);
            pictures.insert(std::string(reinterpret_cast<const char*>(picture.GetData()), size_t(size * size * 3)));
            // The sheet: each picture on white, the small ones twice as large.
            wxImage shown = picture;
            shown.SetMaskColour(255, 0, 255);
            if (size == 16) shown.Rescale(32, 32, wxIMAGE_QUALITY_NEAREST);
            sheet.Paste(shown, index * 36 + 2, size == 32 ? 2 : 36);
        }
        EXPECT_EQ(pictures.size(), size_t(IMAGE_COUNT)); // no two alike
    }
    EXPECT_TRUE(sheet.SaveFile(wxString::FromUTF8(::test::TestArtifactPath("item-pictures.png")), wxBITMAP_TYPE_PNG));
    EXPECT_FALSE(LoadItemStrip(134).IsOk());
}

TEST(ItemPictures, AnImageListMasksMagentaAndAddsTheDimmedPictures)
{
    test::App();
    const configdoc::CBitmapDef bitmaps;
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large);
        const std::unique_ptr<wxImageList> list = CreateItemImageList(bitmaps, large);
        ASSERT_TRUE(list);
        const int size = large ? 32 : 16;
        EXPECT_EQ(list->GetSize(), wxSize(size, size));
        ASSERT_EQ(list->GetImageCount(), 2 * IMAGE_COUNT);
        const wxImage device = list->GetBitmap(configdoc::IMAGE_DEVICE).ConvertToImage();
        const wxImage dimmed = list->GetBitmap(GhostedImage(configdoc::IMAGE_DEVICE)).ConvertToImage();
        ASSERT_TRUE(device.HasAlpha());
        EXPECT_EQ(device.GetAlpha(0, 0), 0);  // the mask colour is transparent
        const int x = size / 2, y = size / 2; // inside the body
        EXPECT_EQ(device.GetAlpha(x, y), 255);
        EXPECT_LT(dimmed.GetAlpha(x, y), device.GetAlpha(x, y));
        EXPECT_GT(dimmed.GetRed(x, y) + dimmed.GetGreen(x, y) + dimmed.GetBlue(x, y),
                  device.GetRed(x, y) + device.GetGreen(x, y) + device.GetBlue(x, y));
    }
    EXPECT_FALSE(CreateItemImageList(-1, 16, 0x00FF00FF));
    EXPECT_FALSE(CreateItemImageList(kSmallItemStrip, 32, 0x00FF00FF)); // not the strip's width
    EXPECT_EQ(GhostedImage(-1), -1);
}

} // namespace
} // namespace configapp
