// The configurator's string table: every text shown to the user, addressed
// by its id, with "%1" to "%3" as insertion places. Texts are UTF-8.
// The built-in texts are English; the language texts that replace them are
// set and read on the user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/win/WinTypes.h"

namespace configuiseam {

// The texts of the current user-interface language: they replace the
// built-in English texts of their ids; an empty map restores English.
void SetLanguageTexts(std::map<UINT, std::string> texts);
// Looks up the translation of a built-in English text; false when it has
// none. The language texts above go first, then this, then the English.
using LanguageLookup = std::function<bool(const std::string& english, std::string& text)>;
void SetLanguageLookup(LanguageLookup lookup);
// Counts the changes of the two above: texts loaded while it stays the same
// are still the texts of the current language.
unsigned LanguageGeneration();
// The built-in English text of an id (empty when there is none).
std::string LoadEnglishString(UINT id);

// The text of an id; false (and an empty text) when the table has none.
bool LoadConfigString(UINT id, std::string& text);
std::string LoadConfigString(UINT id);

// The text of an id with "%1", "%2", "%3" replaced by the insertion strings
// (a null insertion counts as empty). An unknown id gives an empty text.
std::string FormatConfigString(UINT id, const char* s1 = nullptr, const char* s2 = nullptr, const char* s3 = nullptr);
// The same for a text that is already loaded.
std::string FormatInsertions(const std::string& pattern, const char* s1, const char* s2 = nullptr,
                             const char* s3 = nullptr);

} // namespace configuiseam
