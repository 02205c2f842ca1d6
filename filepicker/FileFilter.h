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
// That form has no escape for its separator "|": a description shows it as
// the look-alike U+2223, a glob matches it with "?" (any one character).
std::string WildcardOf(const std::vector<CFileFilter>& filters);
