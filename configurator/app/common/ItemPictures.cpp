/*
 * Renders the SVG pictures side by side into a strip bitmap and cuts a strip into an image list
 * whose second half repeats the first, dimmed. CreateItemImageList gets the strip from
 * LoadItemStrip, makes the mask colour transparent and adds the pictures plain, then through
 * Ghosted. ItemImageIndex depends on that order: GhostedImage finds the dimmed picture IMAGE_COUNT
 * places after the plain one, so the strip must hold exactly IMAGE_COUNT pictures.
 */
#include "configurator/app/common/ItemPictures.h"

#include <algorithm>
#include <cstring>

#include <wx/bmpbndl.h>
#include <wx/image.h>

#include "configurator/app/common/ItemPictureSources.h"

namespace configapp {

using namespace configdoc;

namespace {

// The source of each image index, in index order.
constexpr const char* kPictureNames[IMAGE_COUNT] = {
    "device",
    "folder",
    "data-item",
    "server",
    "conversions-root",
    "device-parameters-root",
    "simulation-signals-root",
    "alarm-definitions-root",
    "conversion",
    "device-parameter",
    "simulation-signal",
    "limit-alarm",
    "digital-alarm",
    "folder-open",
    "data-item-text",
    "data-item-bool",
    "simple-templates",
    "simple-templates-open",
    "parameterized-templates",
    "parameterized-templates-open",
};

const char* FindSource(const char* name)
{
    for (const CPictureSource& source : GetPictureSources())
        if (std::strcmp(source.name, name) == 0) return source.svg;
    return nullptr;
}

// Dimmed: half as opaque and paler, as a cut item looks.
wxImage Ghosted(wxImage image)
{
    // Without an alpha channel GetAlpha would return null and the loop below would have nothing to
    // halve.
    if (!image.HasAlpha()) image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const size_t pixels = size_t(image.GetWidth()) * size_t(image.GetHeight());
    for (size_t i = 0; i < pixels; ++i) {
        // Averages each channel with white: 0 becomes 127, 100 becomes 177 and 255 stays 255.
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<unsigned char>((rgb[3 * i + c] + 255) / 2);
        alpha[i] = static_cast<unsigned char>(alpha[i] / 2);
    }
    return image;
}

} // namespace

std::string ItemPictureName(int image)
{
    return image >= 0 && image < IMAGE_COUNT ? kPictureNames[image] : std::string();
}

wxBitmap LoadItemStrip(int bitmapId)
{
    const int size = bitmapId == kSmallItemStrip ? 16 : bitmapId == kLargeItemStrip ? 32 : 0;
    if (size == 0) return wxNullBitmap;
    wxImage strip(size * IMAGE_COUNT, size);
    // Pixels that no picture covers stay magenta and opaque, so CreateItemImageList can find them
    // by colour when given that mask.
    strip.SetRGB(wxRect(0, 0, strip.GetWidth(), size), 255, 0, 255);
    strip.InitAlpha();
    std::fill_n(strip.GetAlpha(), size_t(strip.GetWidth()) * size_t(size), static_cast<unsigned char>(255));
    for (int index = 0; index < IMAGE_COUNT; ++index) {
        const char* svg = FindSource(kPictureNames[index]);
        // One missing picture fails the whole strip, so a strip that is returned has a picture at
        // every index.
        if (svg == nullptr) return wxNullBitmap;
        const wxImage picture =
            wxBitmapBundle::FromSVG(svg, wxSize(size, size)).GetBitmap(wxSize(size, size)).ConvertToImage();
        if (!picture.IsOk() || picture.GetWidth() != size || picture.GetHeight() != size) return wxNullBitmap;
        // The picture over magenta: covered pixels keep their colour and
        // coverage, the others are the mask colour.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const unsigned char coverage = picture.HasAlpha() ? picture.GetAlpha(x, y) : 255;
                if (coverage == 0) continue;
                // In a 16-pixel strip the picture of index 3 starts at column 48.
                const int at = index * size + x;
                strip.SetRGB(at, y, picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y));
                strip.SetAlpha(at, y, coverage);
            }
    }
    return wxBitmap(strip);
}

std::unique_ptr<wxImageList> CreateItemImageList(int bitmapId, int width, DWORD maskColour)
{
    if (bitmapId == -1 || width <= 0) return nullptr;
    const wxBitmap bitmap = LoadItemStrip(bitmapId);
    // The strip must be as high as the pictures are wide: kSmallItemStrip works with width 16 and
    // gives null with 32.
    if (!bitmap.IsOk() || bitmap.GetHeight() != width || bitmap.GetWidth() % width != 0) return nullptr;
    wxImage strip = bitmap.ConvertToImage();
    if (!strip.HasAlpha()) strip.InitAlpha();
    // Red is the lowest byte: 0x00FF00FF gives red 255, green 0 and blue 255, the magenta
    // LoadItemStrip fills with.
    const unsigned char maskRed = maskColour & 0xFF, maskGreen = (maskColour >> 8) & 0xFF,
                        maskBlue = (maskColour >> 16) & 0xFF;
    for (int y = 0; y < strip.GetHeight(); ++y)
        for (int x = 0; x < strip.GetWidth(); ++x)
            if (strip.GetRed(x, y) == maskRed && strip.GetGreen(x, y) == maskGreen && strip.GetBlue(x, y) == maskBlue)
                strip.SetAlpha(x, y, 0);
    const int count = strip.GetWidth() / width;
    auto list = std::make_unique<wxImageList>(width, width, false, 2 * count);
    // All plain pictures go in before the first dimmed one, so with count pictures the dimmed form
    // of index 2 lands at count + 2.
    for (bool dimmed : {false, true})
        for (int index = 0; index < count; ++index) {
            const wxImage picture = strip.GetSubImage(wxRect(index * width, 0, width, width));
            if (list->Add(wxBitmap(dimmed ? Ghosted(picture) : picture)) < 0) return nullptr;
        }
    return list;
}

std::unique_ptr<wxImageList> CreateItemImageList(const CBitmapDef& bitmaps, bool large)
{
    return large ? CreateItemImageList(bitmaps.m_largeBitmapId, bitmaps.m_largeImageWidth, bitmaps.m_largeMask)
                 : CreateItemImageList(bitmaps.m_smallBitmapId, bitmaps.m_smallImageWidth, bitmaps.m_smallMask);
}

int GhostedImage(int image)
{
    return image < 0 ? image : image + IMAGE_COUNT;
}

int ItemImageIndex(COPCDocument& document, configdb::CTagItem* item, bool selected)
{
    // Starting at -1, an index the document does not set means no picture, and GhostedImage keeps
    // it so.
    int image = -1, selectedImage = -1;
    document.GetItemImageIndexes(item, image, selectedImage);
    const int shown = selected ? selectedImage : image;
    const bool ghosted = item && (item->GetEditState() == configdb::EDIT_NEW || item->IsCut());
    return ghosted ? GhostedImage(shown) : shown;
}

} // namespace configapp
