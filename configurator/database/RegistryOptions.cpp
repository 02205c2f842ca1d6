/*
 * Maps option variables to registry values and back. Each access builds its path anew from the
 * global company and profile names, so these must be set before options are loaded; without them
 * reads yield defaults. The option lists expand into tables of pointers to member variables, and
 * the section base class walks such a table to load, reset or save. The runtime's pair of database
 * names takes another route: the profile name is switched for the length of the call.
 */
#include "configurator/database/RegistryOptions.h"

#include <cstdlib>
#include <cstring>

#include "platform/registry/CRegKey.h"
#include "platform/registry/Registry.h"

namespace configdb {

namespace {

std::string g_company;
std::string g_profile = kConfiguratorProfileName;
std::string g_serverProfile;

std::string SectionPath(const std::string& section)
{
    // Company A, profile B and section Settings give Software\A\B\Settings; an empty section gives
    // Software\A\B, the key under which WriteString deletes whole sections.
    std::string path = "Software\\" + g_company + "\\" + g_profile;
    if (!section.empty()) path += "\\" + section;
    return path;
}

bool OpenSection(HKEY hive, const std::string& section, bool readOnly, CRegKey& key)
{
    // An empty name would put the key at a wrong place in the tree, so nothing is opened; readers
    // then fall back to their default.
    if (g_company.empty() || g_profile.empty()) return false;
    const std::string path = SectionPath(section);
    if (readOnly) return key.Open(hive, path, KEY_READ) == ERROR_SUCCESS;
    // Create also opens a key that exists, so the first write to a section makes its path.
    return key.Create(hive, path, KEY_READ | KEY_WRITE) == ERROR_SUCCESS;
}

UINT ReadInt(HKEY hive, const std::string& section, const std::string& entry, int defaultValue)
{
    CRegKey key;
    if (!OpenSection(hive, section, true, key)) return UINT(defaultValue);
    BYTE data[8] = {};
    DWORD size = sizeof data;
    // A value of 5 to 8 bytes fits the buffer and is refused by its size; a longer one already
    // fails the query. Both give the default.
    if (RegQueryValueExA(key, entry.c_str(), nullptr, nullptr, data, &size) != ERROR_SUCCESS || size > 4)
        return UINT(defaultValue);
    DWORD value = 0;
    // Copies only the bytes that were stored; the rest of value stays zero.
    std::memcpy(&value, data, size);
    return value;
}

std::string ReadString(HKEY hive, const std::string& section, const std::string& entry, const std::string& def)
{
    CRegKey key;
    if (!OpenSection(hive, section, true, key)) return def;
    DWORD type = 0;
    DWORD size = 0;
    // The first query only asks for the size, the second fetches the data. Should the value grow
    // in between, the second fails and the default is returned.
    if (RegQueryValueExA(key, entry.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return def;
    std::string value(size, '\0');
    if (RegQueryValueExA(key, entry.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size) !=
        ERROR_SUCCESS)
        return def;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return def;
    // The stored size normally counts the terminator: "abc" takes 4 bytes and is cut to 3 here.
    // strnlen stays within size, as registry text may lack a terminator. REG_EXPAND_SZ text is
    // returned with its variables unexpanded.
    value.resize(strnlen(value.data(), size));
    return value;
}

bool WriteInt(HKEY hive, const std::string& section, const std::string& entry, int value)
{
    CRegKey key;
    if (!OpenSection(hive, section, false, key)) return false;
    // A negative value survives the round trip: -1 is stored as 0xFFFFFFFF, and LoadFrom converts
    // it back to int.
    const DWORD data = DWORD(value);
    return RegSetValueExA(key, entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
           ERROR_SUCCESS;
}

bool WriteString(HKEY hive, const std::string& section, const char* entry, const char* value)
{
    // A null entry removes the section key with everything below it. It is deleted by name from
    // the application key, hence the empty section here.
    if (entry == nullptr) {
        CRegKey app;
        if (!OpenSection(hive, "", false, app)) return false;
        const LONG rc = RegDeleteTreeA(app, section.c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    CRegKey key;
    // A deletion opens the section read-only first, so that a missing section isn't created just
    // to delete from it; failing to open counts as nothing to delete. A write creates the section
    // and reports a failure.
    if (!OpenSection(hive, section, value == nullptr, key)) return value == nullptr;
    if (value == nullptr) {
        // Deleting a value needs write access; one that is not there is fine.
        CRegKey writable;
        if (!OpenSection(hive, section, false, writable)) return false;
        const LONG rc = RegDeleteValueA(writable, entry);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    // The size includes the terminating null, which REG_SZ data is expected to carry.
    return RegSetValueExA(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(std::strlen(value) + 1)) ==
           ERROR_SUCCESS;
}

// Runs f with the profile name switched to the runtime's, restoring it after.
template <class F> auto WithServerProfile(F f)
{
    const std::string saved = g_profile;
    g_profile = g_serverProfile;
    // The destructor puts the name back after f has produced its result, and also when f throws.
    // It is declared after saved and so is destroyed before the string it refers to.
    struct Restore {
        const std::string& saved;
        ~Restore() { g_profile = saved; }
    } restore{saved};
    return f();
}

} // namespace

void SetRegistryCompanyKey(const std::string& company)
{
    g_company = company;
}
const std::string& GetRegistryCompanyKey()
{
    return g_company;
}
void SetProfileName(const std::string& name)
{
    g_profile = name;
}
const std::string& GetProfileName()
{
    return g_profile;
}
void SetServerProfileName(const std::string& name)
{
    g_serverProfile = name;
}

UINT GetProfileInt(const std::string& section, const std::string& entry, int defaultValue)
{
    return ReadInt(HKEY_CURRENT_USER, section, entry, defaultValue);
}
std::string GetProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue)
{
    return ReadString(HKEY_CURRENT_USER, section, entry, defaultValue);
}
bool WriteProfileString(const std::string& section, const std::string& entry, const char* value)
{
    return WriteString(HKEY_CURRENT_USER, section, entry.c_str(), value);
}
UINT GetMachineProfileInt(const std::string& section, const std::string& entry, int defaultValue)
{
    return ReadInt(HKEY_LOCAL_MACHINE, section, entry, defaultValue);
}
std::string GetMachineProfileString(const std::string& section, const std::string& entry,
                                    const std::string& defaultValue)
{
    return ReadString(HKEY_LOCAL_MACHINE, section, entry, defaultValue);
}
bool WriteMachineProfileInt(const std::string& section, const std::string& entry, int value)
{
    return WriteInt(HKEY_LOCAL_MACHINE, section, entry, value);
}
bool WriteMachineProfileString(const std::string& section, const char* entry, const char* value)
{
    return WriteString(HKEY_LOCAL_MACHINE, section, entry, value);
}

// ---- Sections ----

template <class T, class D>
void CRegSection::SetEntry(REG_ENTRY* entries, size_t& i, const char* typeWord, T* value, T* defaultVariable,
                           D defaultValue, const char* name)
{
    *defaultVariable = T(defaultValue);
    // There is no bounds check: the array must hold as many entries as GetEntries(nullptr)
    // reports.
    REG_ENTRY& e = entries[i++];
    // Any word other than n, b and dw counts as text. A new integer type word must be added here,
    // or its variable would be accessed as a std::string.
    e.type = std::strcmp(typeWord, "n") == 0    ? REG_ENTRY_INT
             : std::strcmp(typeWord, "b") == 0  ? REG_ENTRY_BOOL
             : std::strcmp(typeWord, "dw") == 0 ? REG_ENTRY_DWORD
                                                : REG_ENTRY_STRING;
    e.value = value;
    e.defaultValue = defaultVariable;
    e.name = name;
}

const std::vector<REG_ENTRY>& CRegSection::GetEntryTable()
{
    // Built on first use, because the base constructor can't call the derived GetEntries. The
    // first call counts, the second fills the array and sets the default variables. The entries
    // point into this very object, which is why sections can't be copied.
    if (!m_built) {
        m_built = true;
        m_entries.resize(GetEntries(nullptr));
        GetEntries(m_entries.data());
    }
    return m_entries;
}

void CRegSection::ResetToDefaults()
{
    // Changes the variables only; the registry keeps its values until the next save.
    for (const REG_ENTRY& e : GetEntryTable()) {
        if (e.type == REG_ENTRY_STRING)
            *static_cast<std::string*>(e.value) = *static_cast<std::string*>(e.defaultValue);
        else
            *static_cast<int*>(e.value) = *static_cast<int*>(e.defaultValue);
    }
}

void CRegSection::Load()
{
    LoadFrom(false);
}
void CRegSection::Save()
{
    SaveTo(false);
}
void CRegSection::LoadMachineWide()
{
    LoadFrom(true);
}
void CRegSection::SaveMachineWide()
{
    SaveTo(true);
}

void CRegSection::LoadFrom(bool machineWide)
{
    auto readInt = machineWide ? GetMachineProfileInt : GetProfileInt;
    auto readString = machineWide ? GetMachineProfileString : GetProfileString;
    // The default is passed as fallback, so loading again sets a value that has since vanished
    // back to its default instead of keeping the old one.
    for (const REG_ENTRY& e : GetEntryTable()) {
        if (e.type == REG_ENTRY_STRING)
            *static_cast<std::string*>(e.value) =
                readString(m_section, e.name, *static_cast<std::string*>(e.defaultValue));
        else
            *static_cast<int*>(e.value) = int(readInt(m_section, e.name, *static_cast<int*>(e.defaultValue)));
    }
}

// A value equal to its default is deleted, any other written.
void CRegSection::SaveTo(bool machineWide)
{
    // Taking the hive directly lets both kinds of section share WriteString and WriteInt. With a
    // default of 140, a width of 140 deletes the value and 150 is written. An option left at its
    // default thus follows a later change of that default.
    const HKEY hive = machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    for (const REG_ENTRY& e : GetEntryTable()) {
        if (e.type == REG_ENTRY_STRING) {
            const auto& value = *static_cast<std::string*>(e.value);
            WriteString(hive, m_section, e.name,
                        value != *static_cast<std::string*>(e.defaultValue) ? value.c_str() : nullptr);
        } else {
            const int value = *static_cast<int*>(e.value);
            if (value == *static_cast<int*>(e.defaultValue))
                WriteString(hive, m_section, e.name, nullptr);
            else
                WriteInt(hive, m_section, e.name, value);
        }
    }
}

std::string DefaultCorvelloCsvFileName()
{
    std::string folder;
    // A variable that is set but empty counts as unset. With only HOME=/home/u the folder is
    // /home/u/.local/share; with neither variable the result is a relative path.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        folder = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.local/share";
    return (folder.empty() ? std::string() : folder + "/") + "corvello/configurationfiles/configuration.csv";
}

// Each option adds one: a list of three expands to 0 +1 +1 +1, which is 3.
#define VELMORA_OPT_COUNT(type, name, def) +1
// X(n, XPos, 50) becomes SetEntry(entries, i, "n", &m_XPos, &m_XPosDefault, 50, "XPos"). The
// identifier is also the registry value name, so renaming an option loses what users have stored
// under the old name.
#define VELMORA_OPT_ENTRY(type, name, def) SetEntry(entries, i, #type, &m_##name, &m_##name##Default, def, #name);
// Counting and filling expand the same list, so the array size always matches the entries written.
#define VELMORA_DEFINE_OPTIONS(cls, section, list)                                                                     \
    cls::cls() : CRegSection(section) {}                                                                               \
    size_t cls::GetEntries(REG_ENTRY* entries)                                                                         \
    {                                                                                                                  \
        if (entries == nullptr) return 0 list(VELMORA_OPT_COUNT);                                                      \
        size_t i = 0;                                                                                                  \
        list(VELMORA_OPT_ENTRY) return i;                                                                              \
    }

// Two classes use the section name Options without clashing: CHKLMCommonOpt overrides Load and
// Save to work under HKEY_LOCAL_MACHINE.
VELMORA_DEFINE_OPTIONS(CPositionOpt, "AppSizeAndPosition", VELMORA_POSITION_OPT)
VELMORA_DEFINE_OPTIONS(CSettingsOpt, "Settings", VELMORA_SETTINGS_OPT)
VELMORA_DEFINE_OPTIONS(CCSVImportExportOpt, "CSVImportExportOptions", VELMORA_CSV_OPT)
VELMORA_DEFINE_OPTIONS(CMultiplyDlgOpt, "MultiplyDialogOptions", VELMORA_MULTIPLY_OPT)
VELMORA_DEFINE_OPTIONS(CConfiguratorOptions, "Options", VELMORA_CONFIGURATOR_OPT)
VELMORA_DEFINE_OPTIONS(CHKLMCommonOpt, "Options", VELMORA_HKLM_OPT)

// ---- The runtime's active database ----

void CServerConfigurationOpt::Empty()
{
    m_strFileName.clear();
    m_strDataLinkName.clear();
}

void CServerConfigurationOpt::Load()
{
    // Emptied first because the members serve as their own fallback below; otherwise a missing
    // value would leave the former name standing.
    Empty();
    if (g_serverProfile.empty()) return;
    WithServerProfile([&] {
        m_strFileName = GetMachineProfileString("Configuration", "FileName", m_strFileName);
        m_strDataLinkName = GetMachineProfileString("Configuration", "DataLinkName", m_strDataLinkName);
    });
}

bool CServerConfigurationOpt::Save()
{
    if (g_serverProfile.empty()) return false;
    return WithServerProfile([&] {
        auto valueOrNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        // An empty name becomes null and deletes its value. If FileName fails, DataLinkName isn't
        // touched, so the stored pair may then be half updated.
        return WriteMachineProfileString("Configuration", "FileName", valueOrNull(m_strFileName)) &&
               WriteMachineProfileString("Configuration", "DataLinkName", valueOrNull(m_strDataLinkName));
    });
}

CPositionOpt& GetPositionOptions()
{
    // Constructed on the first call, with its variables still zero or empty until the section is
    // loaded or reset. The getters below work the same way.
    static CPositionOpt s;
    return s;
}
CSettingsOpt& GetSettingsOptions()
{
    static CSettingsOpt s;
    return s;
}
CCSVImportExportOpt& GetCsvOptions()
{
    static CCSVImportExportOpt s;
    return s;
}
CMultiplyDlgOpt& GetMultiplyOptions()
{
    static CMultiplyDlgOpt s;
    return s;
}
CConfiguratorOptions& GetConfiguratorOptions()
{
    static CConfiguratorOptions s;
    return s;
}
CHKLMCommonOpt& GetMachineOptions()
{
    static CHKLMCommonOpt s;
    return s;
}
CServerConfigurationOpt& GetServerConfiguration()
{
    static CServerConfigurationOpt s;
    return s;
}

void LoadOptions()
{
    GetPositionOptions().Load();
    GetSettingsOptions().Load();
    GetCsvOptions().Load();
    GetMultiplyOptions().Load();
    GetMachineOptions().Load();
    // Needs the server profile name set beforehand, or the pair stays empty.
    GetServerConfiguration().Load();
}

void SaveOptions()
{
    // The sections must have been loaded or reset before. An untouched XPos is 0, differs from its
    // default of 50 and would be stored as if the user had chosen it.
    GetPositionOptions().Save();
    GetSettingsOptions().Save();
    GetCsvOptions().Save();
    GetMultiplyOptions().Save();
    GetMachineOptions().Save();
}

std::string GetActiveDatabasePath()
{
    // Answers from the pair in memory, so a change made in the registry shows only after the next
    // Load.
    const auto& config = GetServerConfiguration();
    return !config.m_strDataLinkName.empty() ? config.m_strDataLinkName : config.m_strFileName;
}

} // namespace configdb
