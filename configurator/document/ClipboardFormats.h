// The number of a clipboard format by its name: the same number in every
// process of the machine for the same name.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace configdoc {

// 0 when the format can't be registered.
UINT RegisterClipboardFormatByName(const std::string& name);

} // namespace configdoc
