// The order of child names in the address space: UTF-16 code units, with the
// ASCII letters A to Z folded to lower case unless the setting
// NamesCaseSensitive is on (read at every comparison). Equal names (neither
// precedes the other) may stand side by side under one parent.
#pragma once

#include <string_view>

#include "platform/win/WinTypes.h"

// Negative, 0 or positive as a orders before, equal to or after b.
int CompareNames(std::u16string_view a, std::u16string_view b);

// True when a precedes b. A null name compares as the empty one.
bool NameLess(LPCWSTR a, LPCWSTR b);
