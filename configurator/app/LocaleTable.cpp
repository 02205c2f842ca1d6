/*
 * Looks up language and country names by Windows locale id in a fixed table, and reads the
 * machine's default locale id from the profile settings. Ids that the table lacks, 0 among them,
 * give a null pointer or an empty abbreviation, so an unset machine default can go straight into
 * the lookups. The table never changes; the only shared state touched is the current profile name,
 * which is switched for one read and then put back.
 */
#include "configurator/app/LocaleTable.h"

#include <algorithm>
#include <array>

#include "configurator/database/RegistryOptions.h"

namespace configapp {
namespace {

// An lcid holds the primary language in its low ten bits and the sublanguage above them: 1031,
// 2055 and 3079 are 0x0407, 0x0807 and 0x0C07, all German (7). The array size must follow the
// number of rows, since a larger size would add empty entries to KnownLocales.
constexpr std::array<LocaleInfo, 32> kLocales{{
    {1028, "CHT", "Chinese", "Taiwan", "中文", "台灣"},
    {1029, "CSY", "Czech", "Czech Republic", "čeština", "Česká republika"},
    {1030, "DAN", "Danish", "Denmark", "dansk", "Danmark"},
    {1031, "DEU", "German", "Germany", "Deutsch", "Deutschland"},
    {1032, "ELL", "Greek", "Greece", "Ελληνικά", "Ελλάδα"},
    {1033, "ENU", "English", "United States", "English", "United States"},
    {1034, "ESP", "Spanish", "Spain", "español", "España"},
    {1035, "FIN", "Finnish", "Finland", "suomi", "Suomi"},
    {1036, "FRA", "French", "France", "français", "France"},
    {1038, "HUN", "Hungarian", "Hungary", "magyar", "Magyarország"},
    {1040, "ITA", "Italian", "Italy", "italiano", "Italia"},
    {1041, "JPN", "Japanese", "Japan", "日本語", "日本"},
    {1042, "KOR", "Korean", "Korea", "한국어", "대한민국"},
    {1043, "NLD", "Dutch", "Netherlands", "Nederlands", "Nederland"},
    {1044, "NOR", "Norwegian (Bokmal)", "Norway", "norsk (bokmål)", "Norge"},
    {1045, "PLK", "Polish", "Poland", "polski", "Polska"},
    {1046, "PTB", "Portuguese", "Brazil", "português", "Brasil"},
    {1049, "RUS", "Russian", "Russia", "русский", "Россия"},
    {1053, "SVE", "Swedish", "Sweden", "svenska", "Sverige"},
    {1055, "TRK", "Turkish", "Turkey", "Türkçe", "Türkiye"},
    {2052, "CHS", "Chinese", "People's Republic of China", "中文", "中华人民共和国"},
    {2055, "DES", "German", "Switzerland", "Deutsch", "Schweiz"},
    {2057, "ENG", "English", "United Kingdom", "English", "United Kingdom"},
    {2058, "ESM", "Spanish", "Mexico", "español", "México"},
    {2060, "FRB", "French", "Belgium", "français", "Belgique"},
    {2067, "NLB", "Dutch", "Belgium", "Nederlands", "België"},
    {2070, "PTG", "Portuguese", "Portugal", "português", "Portugal"},
    {3079, "DEA", "German", "Austria", "Deutsch", "Österreich"},
    {3081, "ENA", "English", "Australia", "English", "Australia"},
    {3082, "ESN", "Spanish", "Spain", "español", "España"},
    {3084, "FRC", "French", "Canada", "français", "Canada"},
    {4105, "ENC", "English", "Canada", "English", "Canada"},
}};

} // namespace

std::span<const LocaleInfo> KnownLocales() { return kLocales; }

// The pointer leads into the static table, so it stays valid and the caller must not free it.
const LocaleInfo* FindLocale(LCID lcid)
{
    const auto it = std::find_if(kLocales.begin(), kLocales.end(), [lcid](const LocaleInfo& l) { return l.lcid == lcid; });
    return it == kLocales.end() ? nullptr : &*it;
}

std::string LocaleAbbreviation(LCID lcid)
{
    const LocaleInfo* locale = FindLocale(lcid);
    return locale ? locale->abbreviation : "";
}

LCID MachineDefaultLocale()
{
    // A copy of the current name is kept, because the next call replaces it for every user of the
    // profile functions.
    const std::string profile = configdb::GetProfileName();
    configdb::SetProfileName(kLocaleProfileName);
    const LCID lcid = configdb::GetMachineProfileInt(kLocaleSection, kLocaleValueName, 0);
    configdb::SetProfileName(profile);
    return lcid;
}

} // namespace configapp
