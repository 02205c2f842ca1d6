// The few registry reads of the COM runtime. Internal to platform_com.
#pragma once

#include <string>
#include <utility>

#include "platform/registry/CRegKey.h"

namespace com {

// The default value of HKCR\<path>.
LONG ReadClassesRootString(const std::u16string& path, std::u16string& value);

// "{...}" text of a GUID as StringFromGUID2 writes it.
std::u16string GuidText(REFGUID guid);

} // namespace com
