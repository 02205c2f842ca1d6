// The locales the configurator knows by number (LCID): their three-letter
// abbreviated language names, which name the files of a language (splash
// pictures, message catalogs), their POSIX names, and their names in
// English and in their own language.
#pragma once

#include <span>
#include <string>

#include "platform/win/WinTypes.h"

namespace configapp {

struct LocaleInfo {
    LCID lcid;
    const char* abbreviation;   // "DEU"
    const char* posixName;      // "de_DE"
    const char* language;       // "German"
    const char* country;        // "Germany"
    const char* nativeLanguage; // "Deutsch", UTF-8
    const char* nativeCountry;  // "Deutschland"
};

std::span<const LocaleInfo> KnownLocales();
// Null for a locale not in the table.
const LocaleInfo* FindLocale(LCID lcid);
// True when the system has the locale installed (the C library can make
// it). The program's own language, English (United States), needs nothing
// of the system and always counts.
bool IsLocaleInstalled(const LocaleInfo& locale);
// The abbreviated language name, empty for an unknown locale.
std::string LocaleAbbreviation(LCID lcid);
// The locale's primary language with the default sublanguage (3079 -> 1031).
inline LCID PrimaryLocale(LCID lcid)
{
    return (lcid & 0x3FF) | 0x400;
}

// The machine-wide language: "Default Locale ID" in "OEM Information" of
// the profile "Halcyra-32"; 0 when none is set.
inline constexpr char kLocaleProfileName[] = "Halcyra-32";
inline constexpr char kLocaleSection[] = "OEM Information";
inline constexpr char kLocaleValueName[] = "Default Locale ID";
LCID MachineDefaultLocale();
inline bool IsEnglishLocale(LCID lcid)
{
    return (lcid & 0x3FF) == 9;
}

} // namespace configapp
