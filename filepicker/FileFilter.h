// The filter text of a script: "?" separates descriptions and patterns
// ("Text files?*.txt?All files?*.*?"), the first empty piece ends the list,
// a description without a following piece has no pattern, and a pattern
// may list several globs separated by ";".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filepicker/IFileDialogProvider.h"

std::vector<CFileFilter> ParseFileFilter(std::string_view filter);

// The same list in wxWidgets' wildcard form ("Text files|*.txt|All files|*.*").
std::string WildcardOf(const std::vector<CFileFilter>& filters);
