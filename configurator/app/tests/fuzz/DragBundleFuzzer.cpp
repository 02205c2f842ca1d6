// libFuzzer target: the bundle another process's drag hands a drop. Nothing
// may be read outside its bytes, whatever its counts claim.
#include <cstddef>
#include <cstdint>

#include "configurator/app/views/dragdrop/CDragData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto formats = configapp::DecodeDragBundle(data, size);
    if (!formats) return 0;
    // Only known names reach the format table.
    CComPtr<IDataObject> dropped = configapp::MakeDropData(
        configapp::FilterNamedFormats(std::move(*formats), {"Descriptor", "RightClickDragDrop"}));
    configapp::ReadNamedFormats(dropped, true);
    return 0;
}
