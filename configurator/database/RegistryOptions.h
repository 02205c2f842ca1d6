// The configurator's options in the registry: one section object per
// registry section, each a table of typed entries (value variable, default
// variable, value name). Loading reads every entry (a missing or unreadable
// value yields its default); saving writes every value that differs from
// its default and deletes every value that equals it, so the registry only
// holds what the user changed. Per-user sections live under
// HKEY_CURRENT_USER\Software\<company>\<profile>\<section>, the machine-wide
// one under HKEY_LOCAL_MACHINE with the same path; the runtime server's
// active database in the "Configuration" key of the runtime's application
// name "VelmoraDA and VelmoraAE" under the company key. Integers and Booleans are
// REG_DWORD, texts REG_SZ. No registry failure is reported, except by
// CServerConfigurationOpt::Save. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace configdb {

// ---- The application's profile: its company key and profile name ----
// "Veltrix" (standard edition) or "Tesca Corvello" (OEM edition).
void SetRegistryCompanyKey(const std::string& company);
const std::string& GetRegistryCompanyKey();
// "Velmora Configurator".
void SetProfileName(const std::string& name);
const std::string& GetProfileName();
inline constexpr char kConfiguratorProfileName[] = "Velmora Configurator";

// Per-user values.
UINT GetProfileInt(const std::string& section, const std::string& entry, int defaultValue);
std::string GetProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue);
// A null value deletes the value.
bool WriteProfileString(const std::string& section, const std::string& entry, const char* value);

// Machine-wide values (the same path under HKEY_LOCAL_MACHINE).
UINT GetMachineProfileInt(const std::string& section, const std::string& entry, int defaultValue);
std::string GetMachineProfileString(const std::string& section, const std::string& entry,
                                    const std::string& defaultValue);
bool WriteMachineProfileInt(const std::string& section, const std::string& entry, int value);
// A null value deletes the value (true also when there was none); a null
// entry deletes the section key.
bool WriteMachineProfileString(const std::string& section, const char* entry, const char* value);

// ---- Sections ----
enum : int { REG_ENTRY_INT = 0, REG_ENTRY_BOOL = 1, REG_ENTRY_DWORD = 2, REG_ENTRY_STRING = 3 };

struct REG_ENTRY {
    int type = REG_ENTRY_INT;
    void* value = nullptr;        // int / DWORD, or std::string
    void* defaultValue = nullptr; // the same type
    const char* name = nullptr;
};

class CRegSection {
public:
    explicit CRegSection(std::string section) : m_section(std::move(section)) {}
    virtual ~CRegSection() = default;
    CRegSection(const CRegSection&) = delete;
    CRegSection& operator=(const CRegSection&) = delete;

    // Without an array: the number of entries. With one: fills it, stores
    // every default into its default variable, returns the count.
    virtual size_t GetEntries(REG_ENTRY* entries) = 0;
    virtual void ResetToDefaults();
    virtual void Load();
    virtual void Save();
    void LoadMachineWide();
    void SaveMachineWide();

    const std::vector<REG_ENTRY>& GetEntryTable();

protected:
    // For GetEntries: one entry; typeWord "n", "b", "dw" or "str".
    template <class T, class D>
    static void SetEntry(REG_ENTRY* entries, size_t& i, const char* typeWord, T* value, T* defaultVariable,
                         D defaultValue, const char* name);

private:
    void LoadFrom(bool machineWide);
    void SaveTo(bool machineWide);

    std::vector<REG_ENTRY> m_entries;
    bool m_built = false;
    std::string m_section;
};

// The OEM CSV file proposed until the user picks one: "corvello/
// configurationfiles/configuration.csv" in the user's data directory
// ($XDG_DATA_HOME, else ~/.local/share).
std::string DefaultCorvelloCsvFileName();

#define VELMORA_OPT_MEMBER(type, name, def) VELMORA_OPT_TYPE_##type m_##name{}, m_##name##Default{};
#define VELMORA_OPT_TYPE_n int
#define VELMORA_OPT_TYPE_b int
#define VELMORA_OPT_TYPE_dw DWORD
#define VELMORA_OPT_TYPE_str std::string

// clang-format off
#define VELMORA_POSITION_OPT(X)                                                                                   \
    X(n, XPos, 50) X(n, YPos, 50) X(n, XSize, 1000) X(n, YSize, 720) X(b, Maximized, 0) X(b, Minimized, 0)          \
    X(n, SpltXSize, 220) X(n, SpltYSize, 0) X(n, RghtSpltYSize, 0) X(n, NameWidth, 140) X(n, ItemIDWidth, 245)      \
    X(n, ValueWidth, 140) X(n, QualityWidth, 70) X(n, TimestampWidth, 140) X(n, SubQualityWidth, 105)               \
    X(n, LimitBFWidth, 105)
#define VELMORA_SETTINGS_OPT(X)                                                                                    \
    X(dw, ListViewStyle, 1) X(b, ListView, 1) X(b, DetailsView, 1) X(b, DispDetailsErr, 0) X(b, SaveRegSettings, 1) \
    X(b, EnableHoverSelection, 1) X(dw, HoverTime, 500) X(b, AutoApplyChanges, 0) X(dw, UpdateRate, 500)            \
    X(dw, DBUpdateRate, 10000) X(n, ItemHashTableSize, 2111) X(n, ColumnHashTableSize, 97) X(n, CompactingMode, 0) \
    X(str, CompactDatabase, "") X(str, CompactDatabaseUserName, "Admin") X(b, CompactDatabaseUseBlankPwd, 1)        \
    X(b, CompactOriginalDB, 1)
#define VELMORA_CSV_OPT(X)                                                                                        \
    X(b, InsertNewItems, 1) X(b, InsertMissingParentItems, 1) X(b, UpdateExistingItems, 0) X(b, DisplayErrors, 0)  \
    X(b, InsertInvalidRecords, 0) X(str, ErrorFileName, "") X(n, DelimiterType, 1) X(str, Delimiter, "")
#define VELMORA_MULTIPLY_OPT(X) X(n, FirstNumber, 1) X(n, NumberOfDecPlaces, 3) X(n, NumberOfItems, 1)
#define VELMORA_CONFIGURATOR_OPT(X)                                                                               \
    X(n, MultiplyDlg_AddrInc, 1)                                                                                   \
    X(str, CorvelloCsvFileName, DefaultCorvelloCsvFileName())                                                      \
    X(b, CorvelloAutoconfigNew, 0) X(b, CorvelloAutoExportCsv, 1) X(b, CorvelloSelectDevices, 1)                  \
    X(str, CorvelloDeviceIPAddresses, "") X(str, CorvelloManualIPs, "")
#define VELMORA_HKLM_OPT(X) X(b, ForceUseMDBTemplateFile, 0)
// clang-format on

#define VELMORA_DECLARE_OPTIONS(cls, list)                                                                             \
    class cls : public CRegSection {                                                                                   \
    public:                                                                                                            \
        cls();                                                                                                         \
        size_t GetEntries(REG_ENTRY* entries) override;                                                                \
        list(VELMORA_OPT_MEMBER)

VELMORA_DECLARE_OPTIONS(CPositionOpt, VELMORA_POSITION_OPT)
};
VELMORA_DECLARE_OPTIONS(CSettingsOpt, VELMORA_SETTINGS_OPT)
}
;
VELMORA_DECLARE_OPTIONS(CCSVImportExportOpt, VELMORA_CSV_OPT)
}
;
VELMORA_DECLARE_OPTIONS(CMultiplyDlgOpt, VELMORA_MULTIPLY_OPT)
}
;
VELMORA_DECLARE_OPTIONS(CConfiguratorOptions, VELMORA_CONFIGURATOR_OPT)
}
;
VELMORA_DECLARE_OPTIONS(CHKLMCommonOpt, VELMORA_HKLM_OPT)
void Load() override
{
    LoadMachineWide();
}
void Save() override
{
    SaveMachineWide();
}
}
;

// The runtime server's active database: "FileName" and "DataLinkName" of its
// "Configuration" key.
class CServerConfigurationOpt {
public:
    void Empty();
    void Load();
    // Writes FileName, then DataLinkName (an empty one is deleted); true only
    // when both succeed.
    bool Save();

    std::string m_strFileName;
    std::string m_strDataLinkName;
};

// The runtime's application name under which its "Configuration" key lies.
void SetServerProfileName(const std::string& name);
inline constexpr char kServerProfileName[] = "VelmoraDA and VelmoraAE";

// The one object of each section.
CPositionOpt& GetPositionOptions();
CSettingsOpt& GetSettingsOptions();
CCSVImportExportOpt& GetCsvOptions();
CMultiplyDlgOpt& GetMultiplyOptions();
CConfiguratorOptions& GetConfiguratorOptions();
CHKLMCommonOpt& GetMachineOptions();
CServerConfigurationOpt& GetServerConfiguration();

// Loads the four per-user sections, the machine-wide one and the runtime
// pair; saves the sections only: the pair is written by Make Active alone,
// so an exit keeps what another configurator made active meanwhile (the
// per-user "Options" are loaded and saved by the application after these).
void LoadOptions();
void SaveOptions();
// "DataLinkName" when set, else "FileName"; empty when neither is.
std::string GetActiveDatabasePath();

} // namespace configdb
