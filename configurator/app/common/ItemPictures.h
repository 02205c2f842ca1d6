// The item pictures of the views, one per image index (EItemImage), drawn
// from the SVG sources built into the program. A strip (the bitmap of
// CBitmapDef: 132 at 16 pixels, 133 at 32) holds them side by side, the
// parts nothing covers in magenta; an image list made from a strip holds
// every picture twice: as drawn, then dimmed for items that are new or cut
// (GhostedImage). User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/imaglist.h>

#include "configurator/document/COPCDocument.h"

namespace configapp {

inline constexpr int kSmallItemStrip = 132;
inline constexpr int kLargeItemStrip = 133;

// The picture's source name of an image index ("device"); empty for an
// index without a picture.
std::string ItemPictureName(int image);

// The strip of a bitmap id, each picture as wide as the strip is high;
// not ok for an id without a strip.
wxBitmap LoadItemStrip(int bitmapId);

// An image list of width-pixel pictures from the strip of the bitmap id,
// the mask colour (0x00BBGGRR) transparent; null when the id is -1 or the
// strip can't be had at that width.
std::unique_ptr<wxImageList> CreateItemImageList(int bitmapId, int width, DWORD maskColour);
// The list of the document's small or large strip (CBitmapDef).
std::unique_ptr<wxImageList> CreateItemImageList(const configdoc::CBitmapDef& bitmaps, bool large);

// The dimmed picture of an image index in such a list; -1 stays -1.
int GhostedImage(int image);

// The index a node or row of the item shows in such a list: the item's
// picture (GetItemImageIndexes), dimmed while the item is new or cut.
int ItemImageIndex(configdoc::COPCDocument& document, configdb::CTagItem* item, bool selected = false);

} // namespace configapp
