#include "configurator/app/LocaleTable.h"

#include <algorithm>
#include <array>

#include "configurator/database/RegistryOptions.h"

namespace configapp {
namespace {

constexpr std::array<LocaleInfo, 32> kLocales{{
    {1028, "CHT", "Chinese", "Taiwan"},
    {1029, "CSY", "Czech", "Czech Republic"},
    {1030, "DAN", "Danish", "Denmark"},
    {1031, "DEU", "German", "Germany"},
    {1032, "ELL", "Greek", "Greece"},
    {1033, "ENU", "English", "United States"},
    {1034, "ESP", "Spanish", "Spain"},
    {1035, "FIN", "Finnish", "Finland"},
    {1036, "FRA", "French", "France"},
    {1038, "HUN", "Hungarian", "Hungary"},
    {1040, "ITA", "Italian", "Italy"},
    {1041, "JPN", "Japanese", "Japan"},
    {1042, "KOR", "Korean", "Korea"},
    {1043, "NLD", "Dutch", "Netherlands"},
    {1044, "NOR", "Norwegian (Bokmal)", "Norway"},
    {1045, "PLK", "Polish", "Poland"},
    {1046, "PTB", "Portuguese", "Brazil"},
    {1049, "RUS", "Russian", "Russia"},
    {1053, "SVE", "Swedish", "Sweden"},
    {1055, "TRK", "Turkish", "Turkey"},
    {2052, "CHS", "Chinese", "People's Republic of China"},
    {2055, "DES", "German", "Switzerland"},
    {2057, "ENG", "English", "United Kingdom"},
    {2058, "ESM", "Spanish", "Mexico"},
    {2060, "FRB", "French", "Belgium"},
    {2067, "NLB", "Dutch", "Belgium"},
    {2070, "PTG", "Portuguese", "Portugal"},
    {3079, "DEA", "German", "Austria"},
    {3081, "ENA", "English", "Australia"},
    {3082, "ESN", "Spanish", "Spain"},
    {3084, "FRC", "French", "Canada"},
    {4105, "ENC", "English", "Canada"},
}};

} // namespace

std::span<const LocaleInfo> KnownLocales() { return kLocales; }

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
    const std::string profile = configdb::GetProfileName();
    configdb::SetProfileName(kLocaleProfileName);
    const LCID lcid = configdb::GetMachineProfileInt(kLocaleSection, kLocaleValueName, 0);
    configdb::SetProfileName(profile);
    return lcid;
}

} // namespace configapp
