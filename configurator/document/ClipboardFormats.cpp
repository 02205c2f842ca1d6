/*
 * Registers the format through the ANSI call and returns its result unchanged.
 */
#include "configurator/document/ClipboardFormats.h"

#include "platform/com/ObjIdl.h"

namespace configdoc {

UINT RegisterClipboardFormatByName(const std::string& name)
{
    return RegisterClipboardFormatA(name.c_str());
}

} // namespace configdoc
