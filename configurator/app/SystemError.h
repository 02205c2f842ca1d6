// An error box with the system's text for an error code after a prefix.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace configapp {

void ShowSystemError(const std::string& prefix, DWORD code);

} // namespace configapp
