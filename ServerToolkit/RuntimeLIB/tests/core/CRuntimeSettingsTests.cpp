/*
 * Checks how runtime settings are read from the registry and what applies when a value is missing
 * or unusable. The fixture writes values under the key that its settings object reads. Numeric
 * settings are loaded together by ReadSettings and then fetched with Get, so a test stores its
 * values before that call. The configuration file name and data link name are instead looked up
 * when asked for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/win/WinString.h"

namespace {

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";

class CRuntimeSettingsTest : public ::testing::Test {
protected:
    // Creates the key if needed and opens it otherwise, so calls can build up one key or replace
    // an earlier value. An empty subkey means the settings key itself. The size is in bytes, which
    // lets tests store data of unusual type or length.
    void SetValue(const std::u16string& subkey, LPCWSTR name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        const std::u16string path =
            subkey.empty() ? std::u16string(kSettingsKey) : std::u16string(kSettingsKey) + u"\\" + subkey;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void SetDword(LPCWSTR name, DWORD value) { SetValue({}, name, REG_DWORD, &value, sizeof value); }
    void SetString(const std::u16string& subkey, LPCWSTR name, const std::u16string& text)
    {
        SetValue(subkey, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(WCHAR)));
    }
    std::u16string ConfigurationFileName()
    {
        LPWSTR name = nullptr;
        EXPECT_EQ(m_settings.GetConfigurationFileName(&name), S_OK);
        return StringFromCoTaskMem(name);
    }
    // The fallback database sits beside the running program: for /build/bin/tests it is
    // /build/bin/Velmora.mdb. The link /proc/self/exe gives the program's path on Linux.
    static std::u16string DefaultFileName()
    {
        auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        return win::Utf8ToUtf16((folder / "Velmora.mdb").string());
    }

    test::CTestStateDir m_stateDir;
    // The first two names form the registry path in kSettingsKey. Members are built in order of
    // declaration, so m_stateDir is constructed before this object and destroyed after it.
    CRuntimeSettings m_settings{u"Veltrix", u"VelmoraDA and VelmoraAE", u"Velmora"};
};

// The value expected of each setting when the registry has none. A default changed in the settings
// class must be changed here too, and StoredValuesWin repeats those of ChannelMaxTags and
// DormantTime.
const struct {
    RuntimeSetting setting;
    DWORD defaultValue;
} kDefaults[] = {
    {RuntimeSetting::AlwaysForceUpdate, 0},
    {RuntimeSetting::AlwaysUpdateTimestamp, 1},
    {RuntimeSetting::ShowPropertyNodes, 0},
    {RuntimeSetting::DormantTime, 600000},
    {RuntimeSetting::DormantCollectionRate, 10000},
    {RuntimeSetting::ScannerStopDelay, 15000},
    {RuntimeSetting::ScanRate, 50},
    {RuntimeSetting::BackgroundDelay, 1000},
    {RuntimeSetting::BackgroundMinIdle, 200},
    {RuntimeSetting::BackgroundPoll, 0},
    {RuntimeSetting::BackgroundPollRate, 500},
    {RuntimeSetting::PeriodicConfigurationUpdate, 1},
    {RuntimeSetting::ConfigurationUpdateRate, 10000},
    {RuntimeSetting::ConversionStrictness, 5},
    {RuntimeSetting::ComponentNumThreads, 5},
    {RuntimeSetting::DAComponentNumThreads, 13},
    {RuntimeSetting::AEComponentNumThreads, 3},
    {RuntimeSetting::ChannelMaxTags, 1000},
    {RuntimeSetting::SubscriptionUpdateMethod, 0},
    {RuntimeSetting::DebugWatchEnable, 0},
    {RuntimeSetting::WriteAutoUpdateCache, 0},
    {RuntimeSetting::TrackingWrites, 0},
    {RuntimeSetting::CreateCounters, 0},
    {RuntimeSetting::ShowCounters, 0},
};

} // namespace

TEST_F(CRuntimeSettingsTest, EveryDefaultWithoutTheKey)
{
    ASSERT_EQ(m_settings.ReadSettings(), S_OK); // no key at all
    SetDword(u"Unrelated", 1);                  // the key exists, but holds nothing of ours
    ASSERT_EQ(m_settings.ReadSettings(), S_OK);
    for (const auto& d : kDefaults) {
        SCOPED_TRACE(int(d.setting));
        EXPECT_EQ(m_settings.Get(d.setting), d.defaultValue);
    }
    LPWSTR format = nullptr;
    ASSERT_EQ(m_settings.GetDefaultAlarmMessageFormat(&format), S_OK);
    EXPECT_EQ(StringFromCoTaskMem(format), u"%s %s");
    // The function is static, so the answer belongs to no single settings object. With no value
    // stored it must be false.
    EXPECT_FALSE(CRuntimeSettings::NamesCaseSensitive());

    std::u16string dataLink = u"kept";
    EXPECT_EQ(m_settings.GetDataLinkName(dataLink), E_FAIL);
    // The preset 77 shows that a failed read leaves the caller's variable untouched, so a caller
    // can put its own default there first.
    DWORD value = 77;
    EXPECT_EQ(m_settings.ReadSettingDword(u"MinUpdateRate", &value), E_FAIL);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(ConfigurationFileName(), DefaultFileName());
}

TEST_F(CRuntimeSettingsTest, StoredValuesWin)
{
    SetDword(u"ConfigurationUpdateRate", 2500);
    SetDword(u"PeriodicConfigurationUpdate", 0);
    SetDword(u"DAComponentNumThreads", 1);
    SetDword(u"NamesCaseSensitive", 1);
    // The stored bytes fill the DWORD from its low end and the rest is zero: 02 01 reads as
    // 0x0102, which is 258.
    const BYTE twoBytes[] = {0x02, 0x01};
    SetValue({}, u"ScanRate", REG_BINARY, twoBytes, sizeof twoBytes); // any type up to 4 bytes
    const ULONGLONG eightBytes = 7;
    SetValue({}, u"ChannelMaxTags", REG_QWORD, &eightBytes, sizeof eightBytes); // too large: missing
    SetString({}, u"DefaultAlarmMessageFormat", u"%s: %s");

    ASSERT_EQ(m_settings.ReadSettings(), S_OK);
    EXPECT_EQ(m_settings.Get(RuntimeSetting::ConfigurationUpdateRate), 2500u);
    EXPECT_EQ(m_settings.Get(RuntimeSetting::PeriodicConfigurationUpdate), 0u);
    EXPECT_EQ(m_settings.Get(RuntimeSetting::DAComponentNumThreads), 1u);
    EXPECT_EQ(m_settings.Get(RuntimeSetting::ScanRate), 0x0102u);
    EXPECT_EQ(m_settings.Get(RuntimeSetting::ChannelMaxTags), 1000u);
    EXPECT_EQ(m_settings.Get(RuntimeSetting::DormantTime), 600000u);
    EXPECT_TRUE(CRuntimeSettings::NamesCaseSensitive());
    LPWSTR format = nullptr;
    ASSERT_EQ(m_settings.GetDefaultAlarmMessageFormat(&format), S_OK);
    EXPECT_EQ(StringFromCoTaskMem(format), u"%s: %s");

    // Changes the loaded setting directly; Get returns 250 without another ReadSettings.
    m_settings.SetBackgroundPollRate(250);
    EXPECT_EQ(m_settings.Get(RuntimeSetting::BackgroundPollRate), 250u);

    DWORD value = 0;
    EXPECT_EQ(m_settings.ReadSettingDwordKeep(u"ConfigurationUpdateRate", &value), S_OK);
    EXPECT_EQ(value, 2500u);
}

// ReadSettingString takes no buffer length, so the caller must provide kStringBufferChars
// characters. The longest text accepted is 1023 characters, which with its terminator takes 1024.
TEST_F(CRuntimeSettingsTest, StringsOfTheKeyAreReadUpTo1023Characters)
{
    SetString({}, u"Text", u"hello \u00e9");
    SetString({}, u"TooLong", std::u16string(1100, u'x'));
    SetString({}, u"Longest", std::u16string(1023, u'y'));

    std::vector<WCHAR> buffer(CRuntimeSettings::kStringBufferChars);
    std::u16string(u"default").copy(buffer.data(), 7);
    // copy writes the 7 characters without a terminator, so one is set here.
    buffer[7] = 0;
    ASSERT_EQ(m_settings.ReadSettingString(u"Text", buffer.data()), S_OK);
    EXPECT_EQ(std::u16string(buffer.data()), u"hello \u00e9");
    EXPECT_EQ(m_settings.ReadSettingString(u"TooLong", buffer.data()), E_FAIL);
    EXPECT_EQ(m_settings.ReadSettingString(u"Missing", buffer.data()), E_FAIL);
    // Both failed reads, one for a text too long and one for a missing value, must leave the
    // buffer as the last successful read filled it.
    EXPECT_EQ(std::u16string(buffer.data()), u"hello \u00e9");
    ASSERT_EQ(m_settings.ReadSettingString(u"Longest", buffer.data()), S_OK);
    EXPECT_EQ(std::u16string(buffer.data()).size(), 1023u);
}

TEST_F(CRuntimeSettingsTest, ConfigurationSubkeyNamesTheDatabase)
{
    SetString(u"Configuration", u"FileName", std::u16string(300, u'a')); // longer than a path may be
    EXPECT_EQ(ConfigurationFileName(), DefaultFileName());

    // No ReadSettings call comes between this change and the next lookup, so the new name shows
    // that the registry is read on each request. An overlong name, as above, counts as missing and
    // gives the default path.
    SetString(u"Configuration", u"FileName", u"/srv/plant/config.mdb");
    EXPECT_EQ(ConfigurationFileName(), u"/srv/plant/config.mdb");

    SetString(u"Configuration", u"DataLinkName", u"plant.udl");
    std::u16string dataLink;
    EXPECT_EQ(m_settings.GetDataLinkName(dataLink), S_OK);
    EXPECT_EQ(dataLink, u"plant.udl");
}
