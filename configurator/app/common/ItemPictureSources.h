// The SVG sources of the item pictures (resources/items/), built into the
// program by name.
#pragma once

#include <vector>

namespace configapp {

struct CPictureSource {
    const char* name; // the file name without ".svg"
    const char* svg;
};

const std::vector<CPictureSource>& GetPictureSources();

} // namespace configapp
