#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"

namespace {

class Registry : public ::testing::Test {
protected:
    HKEY Create(HKEY parent, LPCWSTR path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        m_keys.push_back(key);
        return key;
    }
    LONG Open(HKEY parent, LPCWSTR path, HKEY* key, REGSAM sam = KEY_READ)
    {
        LONG rc = RegOpenKeyExW(parent, path, 0, sam, key);
        if (rc == ERROR_SUCCESS) m_keys.push_back(*key);
        return rc;
    }
    void SetString(HKEY key, LPCWSTR name, const std::u16string& text)
    {
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 DWORD((text.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
    void SetDword(HKEY key, LPCWSTR name, DWORD v)
    {
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
    }
    std::vector<std::u16string> SubKeys(HKEY key)
    {
        std::vector<std::u16string> names;
        WCHAR name[256];
        for (DWORD i = 0;; ++i) {
            DWORD cch = 256;
            if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, cch);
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

TEST_F(Registry, KeysAreCaseInsensitiveAndKeepTheirCase)
{
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrix");
    Create(parent, u"Beta");
    Create(parent, u"alpha");
    DWORD disposition = 0;
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\VELTRIX\\ALPHA", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &again, &disposition),
              ERROR_SUCCESS);
    m_keys.push_back(again);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    SetString(again, u"Name", u"x");

    HKEY alpha = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\veltrix\\Alpha", &alpha), ERROR_SUCCESS);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExW(alpha, u"NAME", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(parent), (std::vector<std::u16string>{u"alpha", u"Beta"}));

    WCHAR name[16];
    DWORD cch = 16;
    ASSERT_EQ(RegEnumValueW(alpha, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Name");

    // Non-ASCII letters are not folded.
    Create(parent, u"\u00c4rger");
    HKEY other = nullptr;
    EXPECT_EQ(Open(parent, u"\u00e4rger", &other), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, QueryValueSizeProtocol)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Size");
    SetString(key, u"Text", u"hello");
    DWORD type = 0, cb = 0;
    // A null buffer reports the size in bytes with the terminator.
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(cb, 12u);
    // A short buffer gets ERROR_MORE_DATA and the size needed, and is left alone.
    WCHAR buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    cb = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 12u);
    EXPECT_EQ(buffer[0], u'#');
    cb = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 12u);
    EXPECT_EQ(std::u16string(buffer), u"hello");
    // A buffer without its size is refused; a missing value is not found.
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);

    // A string written without its terminator is stored with one.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6), ERROR_SUCCESS);
    cb = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key, u"", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(std::u16string(buffer), u"abc");

    // RegEnumValue keeps the same protocol for data; a name must fit with
    // its terminator.
    WCHAR name[8];
    DWORD cch = 5;
    cb = 2;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 12u);
    cch = 4;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 5;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(cch, 4u);
    EXPECT_EQ(std::u16string(name), u"Text");
}

TEST_F(Registry, ValuesRoundTripInEveryType)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Types");
    const std::u16string multi(u"one\0two\0\0", 9);
    const ULONGLONG qword = 0x0123456789ABCDEFull;
    const BYTE binary[] = {0, 1, 2, 0xFF};
    const DWORD dword = 50;
    const struct {
        LPCWSTR name;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {u"Multi", REG_MULTI_SZ, multi.data(), DWORD(multi.size() * 2)},
        {u"Expand", REG_EXPAND_SZ, u"%PATH%", 14},
        {u"Qword", REG_QWORD, &qword, 8},
        {u"Binary", REG_BINARY, binary, 4},
        {u"Dword", REG_DWORD, &dword, 4},
        {u"Empty", REG_BINARY, nullptr, 0},
    };
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
    for (DWORD i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        BYTE data[64];
        DWORD type = 0, cb = sizeof data;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, data, &cb), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(cb, c.size);
        if (c.size) { EXPECT_EQ(std::memcmp(data, c.data, c.size), 0); }
        // Enumeration follows the order of first writing.
        WCHAR name[16];
        DWORD cch = 16;
        ASSERT_EQ(RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name), c.name);
    }
    // Rewriting a value keeps its place.
    SetDword(key, u"MULTI", 7);
    WCHAR name[16];
    DWORD cch = 16, type = 0;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Multi");
    EXPECT_EQ(type, REG_DWORD);
    WCHAR extra[16];
    cch = 16;
    EXPECT_EQ(RegEnumValueW(key, std::size(cases), extra, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, AnsiAndWideFormsAgree)
{
    HKEY wide = Create(HKEY_LOCAL_MACHINE, u"Software\\Gr\u00fc\u00dfe");
    const std::u16string multi(u"caf\u00e9\0\u20ac\0\0", 8);
    ASSERT_EQ(RegSetValueExW(wide, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                             DWORD(multi.size() * 2)),
              ERROR_SUCCESS);
    SetString(wide, u"Na\u00efve", u"\u00e9t\u00e9");

    HKEY narrow = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Gr\xc3\xbc\xc3\x9f"
                            "e",
                            0, KEY_ALL_ACCESS, &narrow),
              ERROR_SUCCESS);
    m_keys.push_back(narrow);
    // UTF-8 out: sizes count the UTF-8 bytes and the terminators.
    char text[32];
    DWORD type = 0, cb = 0;
    ASSERT_EQ(RegQueryValueExA(narrow, "Na\xc3\xafve", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 6u);
    cb = sizeof text;
    ASSERT_EQ(RegQueryValueExA(narrow, "Na\xc3\xafve", nullptr, &type, reinterpret_cast<BYTE*>(text), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(text), "\xc3\xa9t\xc3\xa9");
    cb = sizeof text;
    ASSERT_EQ(RegQueryValueExA(narrow, "multi", nullptr, &type, reinterpret_cast<BYTE*>(text), &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text, cb), std::string("caf\xc3\xa9\0\xe2\x82\xac\0\0", 11));

    // UTF-8 in, UTF-16 out.
    const char utf8[] = "\xe2\x82\xac"
                        "5";
    ASSERT_EQ(RegSetValueExA(narrow, "Price", 0, REG_SZ, reinterpret_cast<const BYTE*>(utf8), sizeof utf8),
              ERROR_SUCCESS);
    WCHAR buffer[8];
    cb = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(wide, u"Price", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 6u);
    EXPECT_EQ(std::u16string(buffer), u"\u20ac5");

    // Names in both forms.
    char name[16];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumValueA(narrow, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Na\xc3\xafve");
    EXPECT_EQ(cch, 6u);
    cch = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(HKEY_LOCAL_MACHINE, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "SOFTWARE"); // a new machine hive has it, named as on Windows
    EXPECT_EQ(RegDeleteValueA(narrow, "PRICE"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(wide, u"Price", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DeleteKeyRefusesChildrenAndDeleteTreeRemovesAll)
{
    HKEY top = Create(HKEY_CURRENT_USER, u"Software\\Tree");
    SetDword(top, u"Top", 1);
    HKEY leaf = Create(top, u"A\\B\\C");
    SetDword(leaf, u"Leaf", 2);

    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree\\A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(top, u"a\\b\\c"), ERROR_SUCCESS);
    // The handle to the deleted key now answers ERROR_KEY_DELETED.
    DWORD v = 0;
    EXPECT_EQ(RegSetValueExW(leaf, u"Leaf", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
    DWORD cb = 4;
    EXPECT_EQ(RegQueryValueExW(leaf, u"Leaf", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_KEY_DELETED);

    Create(top, u"A\\B\\C2\\D");
    Create(top, u"Other");
    // Null sub-key: empties the key and keeps it.
    HKEY a = nullptr;
    ASSERT_EQ(Open(top, u"A", &a, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(a, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(a).empty());
    EXPECT_EQ(SubKeys(top), (std::vector<std::u16string>{u"A", u"Other"}));
    Create(a, u"X\\Y");

    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE\\tree"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Tree", &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegEnumKeyExW(a, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    WCHAR name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegEnumKeyExW(a, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // A re-created key of the same name is a new key, not the old handle's.
    Create(HKEY_CURRENT_USER, u"Software\\Tree\\A");
    EXPECT_EQ(RegFlushKey(a), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, ClassesRootIsTheMachineClassesKey)
{
    // It exists, empty, in a new hive.
    WCHAR first[8];
    DWORD cchFirst = 8;
    EXPECT_EQ(RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, first, &cchFirst, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    HKEY clsid = Create(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}");
    SetString(clsid, nullptr, u"Sample");
    HKEY same = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", &same),
              ERROR_SUCCESS);
    WCHAR text[16];
    DWORD cb = sizeof text;
    ASSERT_EQ(RegQueryValueExW(same, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"Sample");
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"CLSID"});
    // The user hive is a separate store.
    HKEY user = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID", &user), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, QueryInfoKeyCountsAndLengths)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Info");
    Create(key, u"Short");
    Create(key, u"LongerName");
    SetString(key, u"V", u"0123456789");
    SetDword(key, u"Value12", 1);
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0, cchClass = 5;
    WCHAR cls[5] = u"xxxx";
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key, cls, &cchClass, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName, &maxData,
                               nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSubKey, 10u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 7u);
    EXPECT_EQ(maxData, 22u);
    EXPECT_EQ(cchClass, 0u);
    EXPECT_EQ(cls[0], u'\0');
    EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST_F(Registry, AccessRightsAndBadHandles)
{
    Create(HKEY_LOCAL_MACHINE, u"Software\\Rights");
    HKEY readOnly = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", &readOnly, KEY_READ), ERROR_SUCCESS);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExW(readOnly, u"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(readOnly, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rights\\Child", 0, KEY_READ, &child), ERROR_FILE_NOT_FOUND);

    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rights", 0, KEY_READ, &closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(closed, u"X", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

} // namespace
