/*
 * Serves the program's version from constants held in memory instead of reading a resource.
 * ReadVersionInfo fills the inherited fixed record and sets m_read; until then GetStringValue
 * answers with an empty string. The record's numbers and the version strings both come from
 * configdb::kProductVersion, so the two agree.
 */
#include "configurator/io/CModuleVersion.h"

#include <charconv>

#include "configurator/database/UpgradeSteps.h"

namespace configio {

namespace {

constexpr char kCompanyName[] = "Veltrix";
constexpr char kResourceVersion[] = "1";

struct CVersionString {
    const char* name;
    const char* value;
};
constexpr CVersionString kStrings[] = {
    {"CompanyName", kCompanyName},
    {"ProductName", configdb::kProductName},
    {"FileVersion", configdb::kProductVersion},
    {"ProductVersion", configdb::kProductVersion},
    {"ResourceVersion", kResourceVersion},
};

// "2.1.0" -> major.minor in the high word pair, patch.0 in the low one.
void VersionWords(const char* text, DWORD& ms, DWORD& ls)
{
    DWORD parts[4] = {};
    const std::string_view version(text);
    const char* at = version.data();
    const char* end = at + version.size();
    // For "2.1.0" the parts become 2, 1, 0 and 0: the loop ends when a number runs to the end of
    // the text, and parts not reached stay 0. That gives ms 0x00020001 and ls 0.
    for (DWORD& part : parts) {
        auto result = std::from_chars(at, end, part);
        if (result.ec != std::errc() || result.ptr == end || *result.ptr != '.') break;
        at = result.ptr + 1;
    }
    ms = (parts[0] & 0xFFFF) << 16 | (parts[1] & 0xFFFF);
    ls = (parts[2] & 0xFFFF) << 16 | (parts[3] & 0xFFFF);
}

} // namespace

BOOL CModuleVersion::ReadVersionInfo()
{
    // Clears only the inherited record, so fields not set below are zero.
    static_cast<CFixedFileInfo&>(*this) = {};
    dwSignature = kFixedFileInfoSignature;
    dwStrucVersion = 0x00010000;
    VersionWords(configdb::kProductVersion, dwFileVersionMS, dwFileVersionLS);
    dwProductVersionMS = dwFileVersionMS;
    dwProductVersionLS = dwFileVersionLS;
    m_read = true;
    return dwSignature == kFixedFileInfoSignature;
}

std::string CModuleVersion::GetStringValue(const std::string& name) const
{
    if (!m_read) return {};
    for (const auto& entry : kStrings)
        if (name == entry.name) return entry.value;
    return {};
}

} // namespace configio
