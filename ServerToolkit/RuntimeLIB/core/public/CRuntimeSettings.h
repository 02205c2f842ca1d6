// The runtime's settings: registry values of the key
// HKEY_LOCAL_MACHINE\SOFTWARE\<company>\<application>, read by ReadSettings
// each time the runtime is built and kept here with their built-in defaults,
// and the values of its "Configuration" subkey, read on demand. The runtime
// never writes the key.
//
// Threads: ReadSettings runs while the runtime is built; the getters, the two
// setters and the on-demand reads may run on any thread at any time. The
// DWORD settings are relaxed atomics, the alarm message format is guarded by
// m_lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/win/WinTypes.h"

// The DWORD settings, in the order ReadSettings reads them.
enum class RuntimeSetting {
    AlwaysForceUpdate,
    AlwaysUpdateTimestamp,
    ShowPropertyNodes,
    DormantTime,
    DormantCollectionRate,
    ScannerStopDelay,
    ScanRate,
    BackgroundDelay,
    BackgroundMinIdle,
    BackgroundPoll,
    BackgroundPollRate,
    PeriodicConfigurationUpdate,
    ConfigurationUpdateRate,
    ConversionStrictness,
    ComponentNumThreads,
    DAComponentNumThreads,
    AEComponentNumThreads,
    ChannelMaxTags,
    SubscriptionUpdateMethod,
    DebugWatchEnable,
    WriteAutoUpdateCache,
    TrackingWrites,
    CreateCounters,
    ShowCounters,
    Count
};

class CRuntimeSettings {
public:
    // Room, in wide characters with the terminator, of a ReadSettingString buffer.
    static constexpr size_t kStringBufferChars = 1024;

    // shortName names the default database file (shortName + ".mdb").
    CRuntimeSettings(std::u16string companyName, std::u16string applicationName, std::u16string shortName);
    CRuntimeSettings(const CRuntimeSettings&) = delete;
    CRuntimeSettings& operator=(const CRuntimeSettings&) = delete;

    // "SOFTWARE\<company>\<application>".
    std::u16string KeyPath() const;

    // Reads every setting that is present; a missing key or value keeps the
    // current value. Always S_OK.
    HRESULT ReadSettings();
    // The product's further setting, read after all others.
    HRESULT ReadUseAllDataTypes();

    DWORD Get(RuntimeSetting setting) const;
    // The built-in default of a setting.
    static DWORD DefaultOf(RuntimeSetting setting);
    // Only BackgroundPoll and BackgroundPollRate are changed at run time; the
    // change is in memory only.
    void SetBackgroundPoll(DWORD value) { Set(RuntimeSetting::BackgroundPoll, value); }
    void SetBackgroundPollRate(DWORD value) { Set(RuntimeSetting::BackgroundPollRate, value); }
    // A task-allocator copy of DefaultAlarmMessageFormat.
    HRESULT GetDefaultAlarmMessageFormat(LPWSTR* format) const;

    // One DWORD value of the settings key: the first up to 4 bytes of its data,
    // whatever its type. E_FAIL, and *value unchanged, when the key or the
    // value is missing or the value is larger than 4 bytes.
    HRESULT ReadSettingDword(LPCWSTR name, DWORD* value) const;
    HRESULT ReadSettingDwordKeep(LPCWSTR name, DWORD* value) const;
    // One string value of the settings key (at most 1023 characters) into a
    // buffer of kStringBufferChars; E_FAIL, and the buffer unchanged, when
    // missing or too long.
    HRESULT ReadSettingString(LPCWSTR name, LPWSTR buffer) const;

    // "Configuration" \ "DataLinkName"; E_FAIL when missing.
    HRESULT GetDataLinkName(std::u16string& name) const;
    // "Configuration" \ "FileName" or, when missing or longer than 259 bytes,
    // <directory of the program>/<short name>.mdb. A task-allocator string.
    HRESULT GetConfigurationFileName(LPWSTR* fileName) const;

    // Process-wide switches, set by the last ReadSettings (and
    // ReadUseAllDataTypes) of any component.
    static bool NamesCaseSensitive();
    static bool UseAllDataTypes();

private:
    void Set(RuntimeSetting setting, DWORD value);
    bool ReadDword(const std::u16string& subkey, LPCWSTR name, DWORD* value) const;
    bool ReadString(const std::u16string& subkey, LPCWSTR name, size_t maxBytes, std::u16string& value) const;

    const std::u16string m_companyName;
    const std::u16string m_applicationName;
    const std::u16string m_shortName;
    std::atomic<DWORD> m_values[size_t(RuntimeSetting::Count)];
    mutable std::mutex m_lock;
    std::u16string m_defaultAlarmMessageFormat; // guarded by m_lock
};
