/*
 * Checks that option sections load their defaults, write just what differs from them and remove a
 * value that is back at its default. The tests save through the option objects and then read the
 * registry directly with Values and ReadDword, so an error shared by Load and Save cannot hide.
 * The later tests turn to the active database setting, which lies under a profile name of its own
 * in the machine hive and which the configurator shares with other processes.
 */
#include <gtest/gtest.h>

#include "configurator/database/RegistryOptions.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"

using namespace configdb;

namespace {

class RegistryOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These names become parts of the key paths and hold for the whole process. One test
        // changes the company key, so they are set again before each test.
        SetRegistryCompanyKey("Veltrix");
        SetProfileName(kConfiguratorProfileName);
        SetServerProfileName(kServerProfileName);
    }
    // The names of the values under a key (empty when it does not exist).
    static std::vector<std::string> Values(HKEY hive, const std::string& path)
    {
        std::vector<std::string> names;
        HKEY key = nullptr;
        if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
        // Ends at the first error, which is normally the end of the list. A name that does not fit
        // in the buffer would end it as well.
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD size = sizeof name;
            if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            // On return, size is the length of the name without its terminator.
            names.emplace_back(name, size);
        }
        RegCloseKey(key);
        return names;
    }
    // Gives 0xFFFFFFFF for a missing key, a missing value or another type, so it cannot be told
    // from a stored number of that size. The tests expect small numbers such as 250.
    static DWORD ReadDword(HKEY hive, const std::string& path, const char* value)
    {
        DWORD data = 0, size = sizeof data, type = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
        LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS && type == REG_DWORD ? data : 0xFFFFFFFF;
    }

    test::CTestStateDir m_dir;
};

// Ends with a backslash so that a section name can follow. The same path is also used under
// HKEY_LOCAL_MACHINE, for the machine section.
const std::string kUser = "Software\\Veltrix\\Velmora Configurator\\";

} // namespace

TEST_F(RegistryOptions, DefaultsLoadAndAnUnchangedExitLeavesNothing)
{
    CPositionOpt position;
    CSettingsOpt settings;
    CCSVImportExportOpt csv;
    CMultiplyDlgOpt multiply;
    CConfiguratorOptions options;
    CHKLMCommonOpt machine;
    // These sizes fix the number of options in each section, so adding or removing an option means
    // changing the count here.
    EXPECT_EQ(position.GetEntryTable().size(), 16u);
    EXPECT_EQ(settings.GetEntryTable().size(), 17u);
    EXPECT_EQ(csv.GetEntryTable().size(), 8u);
    EXPECT_EQ(multiply.GetEntryTable().size(), 3u);
    EXPECT_EQ(options.GetEntryTable().size(), 7u);
    EXPECT_EQ(machine.GetEntryTable().size(), 1u);
    for (CRegSection* s :
         std::initializer_list<CRegSection*>{&position, &settings, &csv, &multiply, &options, &machine})
        s->Load();
    // Nothing has been stored yet, so these values are the built-in defaults.
    EXPECT_EQ(position.m_XSize, 1000);
    EXPECT_EQ(position.m_LimitBFWidth, 105);
    EXPECT_EQ(settings.m_ListViewStyle, 1u);
    EXPECT_EQ(settings.m_DBUpdateRate, 10000u);
    EXPECT_EQ(settings.m_ItemHashTableSize, 2111);
    EXPECT_EQ(settings.m_CompactDatabaseUserName, "Admin");
    EXPECT_EQ(csv.m_DelimiterType, 1);
    EXPECT_EQ(multiply.m_NumberOfDecPlaces, 3);
    EXPECT_EQ(options.m_CorvelloCsvFileName, DefaultCorvelloCsvFileName());
    EXPECT_TRUE(options.m_CorvelloCsvFileName.ends_with("/corvello/configurationfiles/configuration.csv"));
    EXPECT_EQ(options.m_CorvelloAutoExportCsv, 1);
    EXPECT_EQ(machine.m_ForceUseMDBTemplateFile, 0);

    // Saved without a change, so no section may write a value. Values gives an empty list for a
    // missing key and for a key without values; either passes.
    for (CRegSection* s :
         std::initializer_list<CRegSection*>{&position, &settings, &csv, &multiply, &options, &machine})
        s->Save();
    for (const char* section :
         {"AppSizeAndPosition", "Settings", "CSVImportExportOptions", "MultiplyDialogOptions", "Options"})
        EXPECT_TRUE(Values(HKEY_CURRENT_USER, kUser + section).empty()) << section;
    EXPECT_TRUE(Values(HKEY_LOCAL_MACHINE, kUser + "Options").empty());
}

TEST_F(RegistryOptions, ChangedValuesAreWrittenAndDeletedWhenBackToDefault)
{
    CSettingsOpt settings;
    settings.Load();
    settings.m_HoverTime = 250;
    settings.m_AutoApplyChanges = 1;
    settings.m_CompactDatabaseUserName = "admin"; // differs in case only
    settings.Save();
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kUser + "Settings", "HoverTime"), 250u);
    // Three values: the two numbers and the user name, since text is compared with its default by
    // exact case.
    EXPECT_EQ(Values(HKEY_CURRENT_USER, kUser + "Settings").size(), 3u);

    CSettingsOpt reread;
    reread.Load();
    EXPECT_EQ(reread.m_HoverTime, 250u);
    EXPECT_EQ(reread.m_AutoApplyChanges, 1);
    EXPECT_EQ(reread.m_CompactDatabaseUserName, "admin");

    // Back to the defaults. Save must delete the stored values here, not just skip them, or the
    // next Load would bring back 250, 1 and "admin".
    reread.m_HoverTime = 500;
    reread.m_AutoApplyChanges = 0;
    reread.m_CompactDatabaseUserName = "Admin";
    reread.Save();
    EXPECT_TRUE(Values(HKEY_CURRENT_USER, kUser + "Settings").empty());

    CHKLMCommonOpt machine;
    machine.Load();
    machine.m_ForceUseMDBTemplateFile = 1;
    machine.Save();
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kUser + "Options", "ForceUseMDBTemplateFile"), 1u);
    // The machine section shares the name Options with a section of the user hive, so a write to
    // the wrong hive would show up here.
    EXPECT_TRUE(Values(HKEY_CURRENT_USER, kUser + "Options").empty());
    CHKLMCommonOpt again;
    again.Load();
    EXPECT_EQ(again.m_ForceUseMDBTemplateFile, 1);
}

TEST_F(RegistryOptions, RuntimePairAndItsPreference)
{
    const std::string runtime = "Software\\Veltrix\\VelmoraDA and VelmoraAE\\Configuration";
    // This object is shared by the whole process and may still hold values from an earlier test,
    // so both names are set before saving.
    CServerConfigurationOpt& server = GetServerConfiguration();
    server.m_strFileName = "/data/a.mdb";
    server.m_strDataLinkName.clear();
    ASSERT_TRUE(server.Save());
    // The cleared data link name leaves no value at all, rather than an empty one.
    EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, runtime), std::vector<std::string>{"FileName"});
    server.Load();
    EXPECT_EQ(GetActiveDatabasePath(), "/data/a.mdb");
    // The file name stays set as well. With both stored, the data link is the one that counts as
    // the active database.
    server.m_strDataLinkName = "/data/b.udl";
    ASSERT_TRUE(server.Save());
    server.Load();
    EXPECT_EQ(GetActiveDatabasePath(), "/data/b.udl");
    server.Empty();
    // Saving two empty names removes both values from the key.
    ASSERT_TRUE(server.Save());
    EXPECT_TRUE(Values(HKEY_LOCAL_MACHINE, runtime).empty());
    EXPECT_EQ(GetActiveDatabasePath(), "");
    // The profile name is the configurator's again afterwards.
    EXPECT_EQ(GetProfileName(), kConfiguratorProfileName);
}

TEST_F(RegistryOptions, EditionsKeepTheirOwnKeys)
{
    // Replaces the company part of the paths before anything is loaded or saved; the key names
    // expected below follow from it.
    SetRegistryCompanyKey("Tesca Corvello");
    CMultiplyDlgOpt multiply;
    multiply.Load();
    // Must differ from the default, or Save would write nothing and the count of 1 below would
    // fail.
    multiply.m_FirstNumber = 7;
    multiply.Save();
    GetServerConfiguration().m_strFileName = "/x.mdb";
    GetServerConfiguration().m_strDataLinkName.clear();
    ASSERT_TRUE(GetServerConfiguration().Save());
    EXPECT_EQ(Values(HKEY_CURRENT_USER, "Software\\Tesca Corvello\\Velmora Configurator\\MultiplyDialogOptions").size(),
              1u);
    EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, "Software\\Tesca Corvello\\VelmoraDA and VelmoraAE\\Configuration").size(),
              1u);
    EXPECT_TRUE(Values(HKEY_CURRENT_USER, kUser + "MultiplyDialogOptions").empty());
}

TEST_F(RegistryOptions, ExitKeepsAnActiveDatabaseMadeActiveMeanwhile)
{
    const std::string runtime = "Software\\Veltrix\\VelmoraDA and VelmoraAE\\Configuration";
    GetServerConfiguration().m_strFileName = "/data/old.mdb";
    GetServerConfiguration().m_strDataLinkName.clear();
    ASSERT_TRUE(GetServerConfiguration().Save());
    // From here on this run knows old.mdb as the active database.
    LoadOptions();
    // Another configurator makes its database active while this one runs.
    CServerConfigurationOpt other;
    other.m_strFileName = "/data/new.mdb";
    ASSERT_TRUE(other.Save());
    // The shared object still holds old.mdb. Writing it back at exit would undo the choice made by
    // the other configurator, so new.mdb must still be there when it is read again.
    SaveOptions();
    CServerConfigurationOpt reread;
    reread.Load();
    EXPECT_EQ(reread.m_strFileName, "/data/new.mdb");
    // A clean run leaves no option value behind.
    EXPECT_TRUE(Values(HKEY_CURRENT_USER, kUser + "Settings").empty());
    EXPECT_TRUE(Values(HKEY_CURRENT_USER, kUser + "AppSizeAndPosition").empty());
}
