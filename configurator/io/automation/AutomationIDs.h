// Dispatch interface IDs of the configurator's automation objects. Nothing
// registers them: no class factory, ProgID or type library exists, so no
// script can create these objects; they are made in-process only.
#pragma once

#include "platform/win/WinTypes.h"

namespace configio {

// {A786BAA8-E203-405F-A409-F628680E77DA}
DEFINE_GUID(IID_IAutoDocument, 0xA786BAA8, 0xE203, 0x405F, 0xA4, 0x09, 0xF6, 0x28, 0x68, 0x0E, 0x77, 0xDA);
// {B4DD9E59-3FB2-4C01-9D44-DFCF43D3C014}
DEFINE_GUID(IID_IAutoDescriptor, 0xB4DD9E59, 0x3FB2, 0x4C01, 0x9D, 0x44, 0xDF, 0xCF, 0x43, 0xD3, 0xC0, 0x14);
// {B9148586-3D6B-4A76-B832-D7CBECC7A9FE}
DEFINE_GUID(IID_IAutoPosition, 0xB9148586, 0x3D6B, 0x4A76, 0xB8, 0x32, 0xD7, 0xCB, 0xEC, 0xC7, 0xA9, 0xFE);

} // namespace configio
