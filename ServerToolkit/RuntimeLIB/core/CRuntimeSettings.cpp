/*
 * Holds the runtime's settings, starting from built-in defaults and overlaid with the values found
 * in the registry under HKEY_LOCAL_MACHINE. ReadSettings refreshes the numbers and the alarm
 * format; Get and Set then work on memory alone, while the ReadSetting methods, GetDataLinkName
 * and GetConfigurationFileName go to the registry on each call. The numbers are atomics, the alarm
 * format is guarded by m_lock, and the two flags behind the static getters are shared by the whole
 * process.
 */
#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/Atl.h"
#include "platform/win/Windows.h"

namespace {

struct SettingInfo {
    const char16_t* name;
    DWORD defaultValue;
};

// Names and defaults, in the order of RuntimeSetting.
constexpr SettingInfo kSettings[] = {
    {u"AlwaysForceUpdate", 0},
    {u"AlwaysUpdateTimestamp", 1},
    {u"ShowPropertyNodes", 0},
    {u"DormantTime", 600000},
    {u"DormantCollectionRate", 10000},
    {u"ScannerStopDelay", 15000},
    {u"ScanRate", 50},
    {u"BackgroundDelay", 1000},
    {u"BackgroundMinIdle", 200},
    {u"BackgroundPoll", 0},
    {u"BackgroundPollRate", 500},
    {u"PeriodicConfigurationUpdate", 1},
    {u"ConfigurationUpdateRate", 10000},
    {u"ConversionStrictness", 5},
    {u"ComponentNumThreads", 5},
    {u"DAComponentNumThreads", 13},
    {u"AEComponentNumThreads", 3},
    {u"ChannelMaxTags", 1000},
    {u"SubscriptionUpdateMethod", 0},
    {u"DebugWatchEnable", 0},
    {u"WriteAutoUpdateCache", 0},
    {u"TrackingWrites", 0},
    {u"CreateCounters", 0},
    {u"ShowCounters", 0},
};
// The enum value is the index into this table, so a new setting goes to the same place in both.
// The check catches a missing row, but not two rows in the wrong order.
static_assert(std::size(kSettings) == size_t(RuntimeSetting::Count));

constexpr char16_t kDefaultAlarmMessageFormat[] = u"%s %s";
constexpr char16_t kConfigurationSubkey[] = u"Configuration";
// String values of the settings key, and of its "Configuration" subkey, in
// bytes with the terminating zero.
constexpr size_t kMaxSettingStringBytes = 1024;
constexpr size_t kMaxConfigurationStringBytes = MAX_PATH;

// Globals rather than members, so that the static getters can read them without a settings object;
// the last object to read a flag sets it for all.
std::atomic<bool> g_namesCaseSensitive{false};
std::atomic<bool> g_useAllDataTypes{false};

// Opens the levels of the key one by one, as the administrator may remove any
// of them at any time; every read opens them afresh.
bool OpenSettingsKey(const std::u16string& company, const std::u16string& application, const std::u16string& subkey,
                     CRegKey& key)
{
    // One CRegKey serves as parent and result: Open replaces the handle it holds only after the
    // child key has been opened.
    if (key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ) != ERROR_SUCCESS ||
        key.Open(key, company.c_str(), KEY_READ) != ERROR_SUCCESS ||
        key.Open(key, application.c_str(), KEY_READ) != ERROR_SUCCESS)
        return false;
    // An empty subkey means the application's key itself.
    return subkey.empty() || key.Open(key, subkey.c_str(), KEY_READ) == ERROR_SUCCESS;
}

} // namespace

CRuntimeSettings::CRuntimeSettings(std::u16string companyName, std::u16string applicationName, std::u16string shortName)
    : m_companyName(std::move(companyName)), m_applicationName(std::move(applicationName)),
      m_shortName(std::move(shortName)), m_defaultAlarmMessageFormat(kDefaultAlarmMessageFormat)
{
    // Filled before any registry access, so Get returns a usable value even if ReadSettings never
    // runs.
    for (size_t i = 0; i < std::size(kSettings); ++i)
        m_values[i].store(kSettings[i].defaultValue, std::memory_order_relaxed);
}

std::u16string CRuntimeSettings::KeyPath() const
{
    return u"SOFTWARE\\" + m_companyName + u"\\" + m_applicationName;
}

// A value that can't be read keeps its present content and does not fall back to the default: if
// ScanRate was read as 20 and is then deleted from the registry, it stays 20. Missing keys are no
// error either.
HRESULT CRuntimeSettings::ReadSettings()
{
    for (size_t i = 0; i < std::size(kSettings); ++i) {
        DWORD value = 0;
        if (ReadDword({}, kSettings[i].name, &value)) m_values[i].store(value, std::memory_order_relaxed);
    }
    std::u16string format;
    // The registry is read into a local first, so m_lock is held only for the assignment.
    if (ReadString({}, u"DefaultAlarmMessageFormat", kMaxSettingStringBytes, format)) {
        std::scoped_lock lock(m_lock);
        m_defaultAlarmMessageFormat = format;
    }
    DWORD namesCaseSensitive = 0;
    if (ReadDword({}, u"NamesCaseSensitive", &namesCaseSensitive))
        g_namesCaseSensitive.store(namesCaseSensitive != 0, std::memory_order_relaxed);
    return S_OK;
}

// ReadSettings does not touch this flag, so it changes only when this is called.
HRESULT CRuntimeSettings::ReadUseAllDataTypes()
{
    DWORD value = 0;
    if (ReadDword({}, u"UseAllDataTypes", &value)) g_useAllDataTypes.store(value != 0, std::memory_order_relaxed);
    return S_OK;
}

DWORD CRuntimeSettings::Get(RuntimeSetting setting) const
{
    return m_values[size_t(setting)].load(std::memory_order_relaxed);
}

DWORD CRuntimeSettings::DefaultOf(RuntimeSetting setting)
{
    return kSettings[size_t(setting)].defaultValue;
}

// Changes memory only; the next ReadSettings overwrites it if the registry holds the value.
void CRuntimeSettings::Set(RuntimeSetting setting, DWORD value)
{
    m_values[size_t(setting)].store(value, std::memory_order_relaxed);
}

HRESULT CRuntimeSettings::GetDefaultAlarmMessageFormat(LPWSTR* format) const
{
    std::u16string copy;
    {
        std::scoped_lock lock(m_lock);
        copy = m_defaultAlarmMessageFormat;
    }
    return StringToCoTaskMem(copy, format);
}

HRESULT CRuntimeSettings::ReadSettingDword(LPCWSTR name, DWORD* value) const
{
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    return ReadDword({}, name, value) ? S_OK : E_FAIL;
}

// ReadDword stores only on success, so a default that the caller put into *value survives a
// failure.
HRESULT CRuntimeSettings::ReadSettingDwordKeep(LPCWSTR name, DWORD* value) const
{
    return ReadSettingDword(name, value);
}

HRESULT CRuntimeSettings::ReadSettingString(LPCWSTR name, LPWSTR buffer) const
{
    if (name == nullptr || buffer == nullptr) return E_INVALIDARG;
    std::u16string text;
    if (!ReadString({}, name, kMaxSettingStringBytes, text)) return E_FAIL;
    // The buffer must have room for kStringBufferChars units; a longer text is cut to leave one
    // for the terminator.
    const size_t length = std::min(text.size(), kStringBufferChars - 1);
    std::copy_n(text.begin(), length, buffer);
    buffer[length] = 0;
    return S_OK;
}

HRESULT CRuntimeSettings::GetDataLinkName(std::u16string& name) const
{
    return ReadString(kConfigurationSubkey, u"DataLinkName", kMaxConfigurationStringBytes, name) ? S_OK : E_FAIL;
}

HRESULT CRuntimeSettings::GetConfigurationFileName(LPWSTR* fileName) const
{
    if (fileName == nullptr) return E_POINTER;
    std::u16string name;
    if (!ReadString(kConfigurationSubkey, u"FileName", kMaxConfigurationStringBytes, name)) {
        // Default: beside the program, named after the short name.
        std::vector<WCHAR> path(4096);
        DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        std::u16string directory;
        // A length equal to the buffer size means that the path was cut. Then, or on failure, the
        // directory stays empty and the name is relative.
        if (length > 0 && length < path.size()) {
            directory.assign(path.data(), length);
            // Keeps the last slash: /srv/app with the short name demo gives /srv/demo.mdb. Without
            // a slash, npos + 1 wraps to 0 and everything is erased.
            directory.erase(directory.find_last_of(u'/') + 1);
        }
        name = directory + m_shortName + u".mdb";
    }
    return StringToCoTaskMem(name, fileName);
}

bool CRuntimeSettings::NamesCaseSensitive()
{
    return g_namesCaseSensitive.load(std::memory_order_relaxed);
}

bool CRuntimeSettings::UseAllDataTypes()
{
    return g_useAllDataTypes.load(std::memory_order_relaxed);
}

bool CRuntimeSettings::ReadDword(const std::u16string& subkey, LPCWSTR name, DWORD* value) const
{
    CRegKey key;
    if (!OpenSettingsKey(m_companyName, m_applicationName, subkey, key)) return false;
    // The size passed in limits the data to four bytes; a longer value fails the query and leaves
    // *value alone.
    DWORD data = 0, size = sizeof data;
    if (RegQueryValueExA(key, win::Utf16ToUtf8(name).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data),
                         &size) != ERROR_SUCCESS)
        return false;
    *value = data;
    return true;
}

bool CRuntimeSettings::ReadString(const std::u16string& subkey, LPCWSTR name, size_t maxBytes,
                                  std::u16string& value) const
{
    CRegKey key;
    if (!OpenSettingsKey(m_companyName, m_applicationName, subkey, key)) return false;
    // A value longer than maxBytes is not cut: the query fails and the caller sees it as missing.
    std::vector<char> buffer(maxBytes);
    DWORD type = 0, size = DWORD(buffer.size());
    if (RegQueryValueExA(key, win::Utf16ToUtf8(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    const std::string_view text(buffer.data(), size);
    // The stored size may or may not include a terminator, so the text ends at the first zero byte
    // or, with none, at the size: "abc" stored in 4 bytes or in 3 reads the same. REG_EXPAND_SZ
    // variables are not expanded.
    value = win::Utf8ToUtf16(text.substr(0, text.find('\0')));
    return true;
}
