// The registry against careless or hostile input and other users: private
// files, names stored exactly or refused, the depth limit, enumeration that
// follows changes, and all-or-nothing batches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryBatch.h"
#include "platform/testsupport/CTestStateDir.h"

namespace {

class RegistryHardening : public ::testing::Test {
protected:
    // The key, made afresh for each test and closed after it.
    HKEY Key(LPCWSTR path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        m_keys.push_back(key);
        return key;
    }
    static LONG SetDword(HKEY key, LPCWSTR name, DWORD v)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    static std::vector<std::u16string> ValueNames(HKEY key, int deleteAt = -1)
    {
        std::vector<std::u16string> names;
        WCHAR name[64];
        for (DWORD i = 0;; ++i) {
            DWORD cch = 64;
            if (RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, cch);
            if (int(i) == deleteAt) RegDeleteValueW(key, u"v0");
        }
        return names;
    }
    void TearDown() override
    {
        for (HKEY key : m_keys) RegCloseKey(key);
    }
    test::CTestStateDir m_dir;
    std::vector<HKEY> m_keys;
};

TEST_F(RegistryHardening, StateFilesArePrivateWhateverTheUmask)
{
    ::chmod(m_dir.Path().c_str(), 0755);
    const mode_t old = ::umask(0);
    HKEY key = Key(u"Software\\Private");
    EXPECT_EQ(SetDword(key, u"secret", 7), ERROR_SUCCESS);
    ::umask(old);
    struct stat st {};
    // A state directory of ours that others could read is closed.
    ASSERT_EQ(::stat(m_dir.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        if (!entry.is_regular_file()) continue;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 2);   // the hive and its write-ahead log at least
}

TEST_F(RegistryHardening, NamesThatCannotBeStoredAsGivenAreRefused)
{
    HKEY key = Key(u"Software\\Names");
    const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
    HKEY sub = nullptr;
    EXPECT_EQ(SetDword(key, lone, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(key, lone, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_INVALID_PARAMETER);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, "bad\xC3(", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(key, "\xFFkey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(ValueNames(key).empty());
    // A well-formed name outside the ASCII range is kept exactly.
    EXPECT_EQ(SetDword(key, u"\u00e9\U0001F600", 1), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"\u00e9\U0001F600"});
}

TEST_F(RegistryHardening, KeysGoNoDeeperThan512Levels)
{
    std::u16string path = u"Software";   // level 1
    for (int level = 2; level <= 512; ++level) path += u"\\k";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    HKEY deeper = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, u"k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    // Refused as a whole: nothing of a too-deep path is left behind.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Other" + path.substr(8) + u"\\k").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Other", 0, KEY_READ, &deeper), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryHardening, EnumerationFollowsChangesMadeDuringIt)
{
    HKEY key = Key(u"Software\\Many");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(SetDword(key, (u"v" + std::u16string(1, char16_t(u'0' + i))).c_str(), 1), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"v0", u"v1", u"v2", u"v3", u"v4"}));
    // The first value goes after index 1 was read: index 2 is then v3, as
    // counting from the start gives.
    EXPECT_EQ(ValueNames(key, 1), (std::vector<std::u16string>{u"v0", u"v1", u"v3", u"v4"}));
}

TEST_F(RegistryHardening, BatchIsAllOrNothing)
{
    HKEY key = Key(u"Software\\Batch");
    {
        reg::CRegistryBatch batch;
        EXPECT_EQ(SetDword(key, u"a", 1), ERROR_SUCCESS);
        // A failing call inside the batch is undone alone.
        EXPECT_EQ(RegDeleteValueW(key, u"missing"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(SetDword(key, u"b", 2), ERROR_SUCCESS);
        EXPECT_EQ(ValueNames(key).size(), 2u);
    }
    EXPECT_TRUE(ValueNames(key).empty());
    {
        reg::CRegistryBatch batch;
        EXPECT_EQ(SetDword(key, u"a", 1), ERROR_SUCCESS);
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"a"});
}

} // namespace
