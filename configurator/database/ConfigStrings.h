// The configurator's string table: every text shown to the user, addressed
// by its id, with "%1" to "%3" as insertion places. Texts are UTF-8.
// Read-only after start; safe from any thread.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace configdb {

// The text of an id; false (and an empty text) when the table has none.
bool LoadConfigString(UINT id, std::string& text);
std::string LoadConfigString(UINT id);

// The text of an id with "%1", "%2", "%3" replaced by the insertion strings
// (a null insertion counts as empty). An unknown id gives an empty text.
std::string FormatConfigString(UINT id, const char* s1 = nullptr, const char* s2 = nullptr, const char* s3 = nullptr);
// The same for a text that is already loaded.
std::string FormatInsertions(const std::string& pattern, const char* s1, const char* s2 = nullptr,
                             const char* s3 = nullptr);

} // namespace configdb
