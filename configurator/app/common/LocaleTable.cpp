/*
 * Looks locales up in one constant table and reads the machine-wide language setting. FindLocale
 * is the one search by number and LocaleAbbreviation builds on it, while KnownLocales hands out
 * the whole table. What those two return points into static storage, so it stays valid for the
 * whole run. MachineDefaultLocale doesn't consult the table, so its result can be 0 or a number
 * that FindLocale doesn't know.
 */
#include "configurator/app/common/LocaleTable.h"

#include <algorithm>
#include <array>

#include "configurator/database/RegistryOptions.h"
#include "platform/win/WinLocale.h"

namespace configapp {
namespace {

// The size is fixed at 32: a new row needs a larger number, and a number above the row count would
// leave zeroed entries with null names. Numbers must stay unique, as the search stops at the first
// match; POSIX names need not, since 1034 and 3082 share es_ES.
constexpr std::array<LocaleInfo, 32> kLocales{{
    {1028, "CHT", "zh_TW", "Chinese", "Taiwan", "中文", "台灣"},
    {1029, "CSY", "cs_CZ", "Czech", "Czech Republic", "čeština", "Česká republika"},
    {1030, "DAN", "da_DK", "Danish", "Denmark", "dansk", "Danmark"},
    {1031, "DEU", "de_DE", "German", "Germany", "Deutsch", "Deutschland"},
    {1032, "ELL", "el_GR", "Greek", "Greece", "Ελληνικά", "Ελλάδα"},
    {1033, "ENU", "en_US", "English", "United States", "English", "United States"},
    {1034, "ESP", "es_ES", "Spanish", "Spain", "español", "España"},
    {1035, "FIN", "fi_FI", "Finnish", "Finland", "suomi", "Suomi"},
    {1036, "FRA", "fr_FR", "French", "France", "français", "France"},
    {1038, "HUN", "hu_HU", "Hungarian", "Hungary", "magyar", "Magyarország"},
    {1040, "ITA", "it_IT", "Italian", "Italy", "italiano", "Italia"},
    {1041, "JPN", "ja_JP", "Japanese", "Japan", "日本語", "日本"},
    {1042, "KOR", "ko_KR", "Korean", "Korea", "한국어", "대한민국"},
    {1043, "NLD", "nl_NL", "Dutch", "Netherlands", "Nederlands", "Nederland"},
    {1044, "NOR", "nb_NO", "Norwegian (Bokmal)", "Norway", "norsk (bokmål)", "Norge"},
    {1045, "PLK", "pl_PL", "Polish", "Poland", "polski", "Polska"},
    {1046, "PTB", "pt_BR", "Portuguese", "Brazil", "português", "Brasil"},
    {1049, "RUS", "ru_RU", "Russian", "Russia", "русский", "Россия"},
    {1053, "SVE", "sv_SE", "Swedish", "Sweden", "svenska", "Sverige"},
    {1055, "TRK", "tr_TR", "Turkish", "Turkey", "Türkçe", "Türkiye"},
    {2052, "CHS", "zh_CN", "Chinese", "People's Republic of China", "中文", "中华人民共和国"},
    {2055, "DES", "de_CH", "German", "Switzerland", "Deutsch", "Schweiz"},
    {2057, "ENG", "en_GB", "English", "United Kingdom", "English", "United Kingdom"},
    {2058, "ESM", "es_MX", "Spanish", "Mexico", "español", "México"},
    {2060, "FRB", "fr_BE", "French", "Belgium", "français", "Belgique"},
    {2067, "NLB", "nl_BE", "Dutch", "Belgium", "Nederlands", "België"},
    {2070, "PTG", "pt_PT", "Portuguese", "Portugal", "português", "Portugal"},
    {3079, "DEA", "de_AT", "German", "Austria", "Deutsch", "Österreich"},
    {3081, "ENA", "en_AU", "English", "Australia", "English", "Australia"},
    {3082, "ESN", "es_ES", "Spanish", "Spain", "español", "España"},
    {3084, "FRC", "fr_CA", "French", "Canada", "français", "Canada"},
    {4105, "ENC", "en_CA", "English", "Canada", "English", "Canada"},
}};

} // namespace

std::span<const LocaleInfo> KnownLocales()
{
    return kLocales;
}

// Matches the exact number, with no fall back to the primary language: 5127 gives null, although
// PrimaryLocale turns it into 1031, which is in the table.
const LocaleInfo* FindLocale(LCID lcid)
{
    const auto it =
        std::find_if(kLocales.begin(), kLocales.end(), [lcid](const LocaleInfo& l) { return l.lcid == lcid; });
    return it == kLocales.end() ? nullptr : &*it;
}

std::string LocaleAbbreviation(LCID lcid)
{
    const LocaleInfo* locale = FindLocale(lcid);
    return locale ? locale->abbreviation : "";
}

bool IsLocaleInstalled(const LocaleInfo& locale)
{
    return locale.lcid == 1033 || IsSystemLocaleInstalled(locale.posixName);
}

LCID MachineDefaultLocale()
{
    const std::string profile = configdb::GetProfileName();
    // The profile name is a setting shared by the configdb calls, so the one in use is saved first
    // and put back after the read. Without that, later profile reads would go to this profile too.
    configdb::SetProfileName(kLocaleProfileName);
    const LCID lcid = configdb::GetMachineProfileInt(kLocaleSection, kLocaleValueName, 0);
    configdb::SetProfileName(profile);
    return lcid;
}

} // namespace configapp
