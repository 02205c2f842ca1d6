// libFuzzer target: a bitmap file as the splash reads it. Nothing may be
// read outside the file's bytes, whatever its header claims.
#include <cstddef>
#include <cstdint>

#include <wx/image.h>

#include "configurator/app/DibFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto dib = configapp::ParseDibFile({data, size}, true);
    if (!dib) return 0;
    configapp::GetDibWidth(*dib);
    configapp::GetDibHeight(*dib);
    configapp::CreatePaletteFromDib(*dib);
    configapp::DibToImage(*dib);
    return 0;
}
