/*
 * Runs registry scripts and the COM registration calls, then reads the registry back to see which
 * keys and values exist. One script serves both directions: StringRegister creates what it
 * describes and StringUnregister removes it, with NoRemove, ForceRemove and Delete changing what
 * happens to a key. Replacements must be added before the script that uses them is run. Later
 * tests look up ProgIDs written by a script, and register and remove component categories and a
 * type library.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/ComCat.h"
#include "platform/com/Registrar.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

// A key that cannot be opened for any reason counts as missing.
bool KeyExists(HKEY root, const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The value's type and bytes; type REG_NONE when missing.
std::pair<DWORD, std::u16string> ReadString(HKEY root, const std::u16string& path, LPCWSTR name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {REG_NONE, {}};
    // The zeroed buffer yields an empty string when the value is missing, so comparing .second
    // alone still fails properly against an expected text.
    WCHAR buffer[512] = {};
    DWORD type = REG_NONE, size = sizeof buffer;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS)
        type = REG_NONE;
    RegCloseKey(key);
    return {type, buffer};
}

// The ASSERT leaves only this helper when the key cannot be created; the calling test goes on with
// the failure recorded.
void WriteString(HKEY root, const std::u16string& path, LPCWSTR name, const std::u16string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator, as REG_SZ data should: "x" is stored as 4
    // bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
    RegCloseKey(key);
}

// The state directory is declared first, so it is constructed before the registrar and destroyed
// after it.
class RegistrarTest : public ::testing::Test {
protected:
    test::CTestStateDir m_stateDir;
    CRegObject m_registrar;
};

// Covers the three value types (s for text, d for a 32-bit number, b for hex bytes), default
// values, named values marked by val, nested keys and a doubled quote. The register and unregister
// tests share it, so a change here alters what both of them expect.
constexpr char16_t kScript[] =
    u"HKCR\n"
    u"{\n"
    u"    Veltrix.Sample.1 = s 'Sample' { CLSID = s '{11111111-2222-3333-4444-555555555555}' }\n"
    u"    NoRemove CLSID\n"
    u"    {\n"
    u"        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Sample'\n"
    u"        {\n"
    u"            'Programmable'\n"
    u"            LocalServer32 = s '%MODULE%'\n"
    u"            val AppID = s '{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}'\n"
    u"            val Rate = d '50'\n"
    u"            val Mask = d '0x1F'\n"
    u"            val Blob = b '00A1ff'\n"
    u"        }\n"
    u"    }\n"
    u"    NoRemove AppID\n"
    u"    {\n"
    u"        'Sample.EXE' { val AppID = s 'it''s quoted' }\n"
    u"    }\n"
    u"}\n";

TEST_F(RegistrarTest, RegistersKeysValuesAndReplacements)
{
    // The name is added as Module but the script says %MODULE%: replacement names ignore case.
    ASSERT_EQ(m_registrar.AddReplacement(u"Module", u"/opt/velmora/bin/Sample"), S_OK);
    ASSERT_EQ(m_registrar.StringRegister(kScript), S_OK);

    const std::u16string cls = u"CLSID\\{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Veltrix.Sample.1").second, u"Sample");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Veltrix.Sample.1\\CLSID").second,
              u"{11111111-2222-3333-4444-555555555555}");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, cls + u"\\Programmable"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, cls + u"\\LocalServer32").second, u"/opt/velmora/bin/Sample");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, cls, u"AppID").second, u"{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}");
    // Inside a quoted string two single quotes stand for one, so 'it''s quoted' is stored as it's
    // quoted.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"AppID\\Sample.EXE", u"AppID").second, u"it's quoted");

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, cls.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD number = 0, type = 0, size = sizeof number;
    EXPECT_EQ(RegQueryValueExW(key, u"Rate", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 50u);
    // RegQueryValueExW overwrites size with the length it found, so it is set again before each
    // query.
    size = sizeof number;
    RegQueryValueExW(key, u"Mask", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size);
    EXPECT_EQ(number, 0x1Fu);
    BYTE blob[8] = {};
    size = sizeof blob;
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // Two hex digits make one byte, so '00A1ff' becomes the three bytes 00, A1 and FF, in either
    // letter case.
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(blob[0], 0x00);
    EXPECT_EQ(blob[1], 0xA1);
    EXPECT_EQ(blob[2], 0xFF);
    RegCloseKey(key);
}

TEST_F(RegistrarTest, UnregisterKeepsNoRemoveKeysAndForeignSubkeys)
{
    // Keys of other classes under CLSID and a foreign subkey under the ProgID.
    WriteString(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-0000-0000-0000-000000000000}", nullptr, u"Other");
    m_registrar.AddReplacement(u"MODULE", u"/x");
    ASSERT_EQ(m_registrar.StringRegister(kScript), S_OK);
    // Written after registration, so the script does not know this subkey. Unregistering removes
    // the CLSID subkey that the script created but has to keep Veltrix.Sample.1, because Extra
    // still lives below it.
    WriteString(HKEY_CLASSES_ROOT, u"Veltrix.Sample.1\\Extra", nullptr, u"not ours");
    // Something below the ForceRemove key goes with it.
    WriteString(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Extra", nullptr, u"x");

    // The ForceRemove key goes with its whole tree, Extra included, while CLSID itself stays with
    // the class of the other server.
    ASSERT_EQ(m_registrar.StringUnregister(kScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-0000-0000-0000-000000000000}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"AppID")); // NoRemove, though now empty
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"AppID\\Sample.EXE"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Veltrix.Sample.1\\CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Veltrix.Sample.1\\Extra"));

    // A second unregistration finds nothing to do and still succeeds.
    EXPECT_EQ(m_registrar.StringUnregister(kScript), S_OK);
}

TEST_F(RegistrarTest, ForceRemoveReplacesOldTreeOnRegister)
{
    const std::u16string cls = u"CLSID\\{11111111-2222-3333-4444-555555555555}";
    // Planted before registration to stand for an earlier install. ForceRemove must delete the
    // existing key with its subkeys before building it anew, otherwise InprocServer32 would
    // survive beside LocalServer32.
    WriteString(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32", nullptr, u"/old/library.so");
    m_registrar.AddReplacement(u"Module", u"/x");
    ASSERT_EQ(m_registrar.StringRegister(kScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, cls + u"\\LocalServer32"));
}

TEST_F(RegistrarTest, DeleteRemovesKeyOnRegister)
{
    WriteString(HKEY_CURRENT_USER, u"Software\\Veltrix\\Old\\Deep", nullptr, u"x");
    // Delete acts while registering and takes the subkey Deep along. The two parent keys stay.
    ASSERT_EQ(m_registrar.StringRegister(u"HKCU { NoRemove Software { NoRemove Veltrix { Delete Old } } }"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Veltrix\\Old"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Veltrix"));
}

TEST_F(RegistrarTest, BadScriptsChangeNothing)
{
    m_registrar.AddReplacement(u"Module", u"/x");
    // In several of these, key A is complete before the error is met, as in the first, where only
    // the last brace is missing. A key written while parsing would therefore be left behind.
    // 4294967296 is 2 to the 32nd, one more than a DWORD can hold.
    const char16_t* bad[] = {
        u"HKCR { A = s 'x' { B = s 'y' }", // unclosed brace
        u"HKCR { A = s 'unterminated }",
        u"HKCR { A = q 'x' }", // unknown type
        u"HKCR { A = d '12z' }",
        u"HKCR { A = d '4294967296' }",  // past 32 bits
        u"HKCR { A = b 'abc' }",         // odd hex digits
        u"HKCR { A { } val X = s 'y' }", // a value outside a key
        u"HKXX { A }",                   // unknown root
        u"HKCR { A = s '%UNKNOWN%' }",   // unknown replacement
        u"HKCR { A = s '%MODULE' }",
    };
    for (const char16_t* script : bad) {
        SCOPED_TRACE(win::Utf16ToUtf8(script));
        EXPECT_EQ(m_registrar.StringRegister(script), DISP_E_EXCEPTION);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"A"));
    }
}

TEST_F(RegistrarTest, QuotesInReplacementsAreEscaped)
{
    // The replacement ends up inside a quoted string of the script, where a bare quote would end
    // it early. Doubling turns it's into it''s, which the parser reads back as it's. In the
    // script, %% stands for a single percent sign.
    m_registrar.AddReplacement(u"Module", EscapeSingleQuotes(u"/opt/it's/Sample").c_str());
    ASSERT_EQ(m_registrar.StringRegister(u"HKCR { Sample = s '%Module% 100%%' }"), S_OK);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Sample").second, u"/opt/it's/Sample 100%");
}

// ---- ProgIDs --------------------------------------------------------------------

TEST_F(RegistrarTest, ProgIdFollowsCurVer)
{
    // Veltrix.Thing names class 1 in its own CLSID but version 2 in CurVer, so the result shows
    // which of the two wins. Veltrix.Loop points to itself, and the lookup must end with an error
    // and not run forever.
    ASSERT_EQ(m_registrar.StringRegister(
                  u"HKCR {\n"
                  u" Veltrix.Thing.1 = s 'v1' { CLSID = s '{11111111-0000-0000-0000-000000000001}' }\n"
                  u" Veltrix.Thing.2 = s 'v2' { CLSID = s '{11111111-0000-0000-0000-000000000002}' }\n"
                  u" Veltrix.Thing = s 'Thing' {\n"
                  u"   CLSID = s '{11111111-0000-0000-0000-000000000001}'\n"
                  u"   CurVer = s 'Veltrix.Thing.2' }\n"
                  u" Veltrix.Loop = s 'loop' { CurVer = s 'Veltrix.Loop' }\n"
                  u" NoRemove CLSID { {11111111-0000-0000-0000-000000000002} { ProgID = s 'Veltrix.Thing.2' } }\n"
                  u"}"),
              S_OK);
    CLSID clsid;
    // CurVer is followed to Veltrix.Thing.2, whose CLSID ends in 2. The last byte, Data4[7], is
    // enough to tell the two classes apart.
    ASSERT_EQ(CLSIDFromProgID(u"Veltrix.Thing", &clsid), S_OK);
    EXPECT_EQ(clsid.Data4[7], 2);
    ASSERT_EQ(CLSIDFromProgID(u"veltrix.thing.1", &clsid), S_OK);
    EXPECT_EQ(clsid.Data4[7], 1);
    // Text without braces is taken as a ProgID, so CLSIDFromString finds the class as well.
    ASSERT_EQ(CLSIDFromString(u"Veltrix.Thing.2", &clsid), S_OK);
    EXPECT_EQ(clsid.Data4[7], 2);
    EXPECT_EQ(CLSIDFromProgID(u"Veltrix.Loop", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"Veltrix.Missing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, CLSID_NULL);
    EXPECT_EQ(CLSIDFromString(u"Veltrix.Missing", &clsid), CO_E_CLASSSTRING);

    LPOLESTR progId = nullptr;
    // The reverse lookup uses the ProgID subkey under the class's CLSID key, which the script
    // writes for class 2 only.
    ASSERT_EQ(ProgIDFromCLSID(clsid = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}}, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"Veltrix.Thing.2");
    CoTaskMemFree(progId);
    // progId still holds the pointer freed above, so the null check shows that a failing call
    // resets it.
    EXPECT_EQ(ProgIDFromCLSID(CLSID_NULL, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
}

// ---- Component categories -------------------------------------------------------------

DEFINE_GUID(CATID_DA1, 0x63D5F430, 0xCFE4, 0x11D1, 0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
DEFINE_GUID(CATID_DA2, 0x63D5F432, 0xCFE4, 0x11D1, 0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
DEFINE_GUID(CLSID_Server, 0x9BC87883, 0xEEDA, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

TEST_F(RegistrarTest, CategoriesRegisteredAndRemoved)
{
    ICatRegister* raw = nullptr;
    ASSERT_EQ(CreateStdComponentCategoriesMgr(IID_ICatRegister, reinterpret_cast<void**>(&raw)), S_OK);
    // The locale 0x409 becomes the name of the value that holds the description, written in hex as
    // "409".
    CATEGORYINFO info[2] = {{CATID_DA1, 0x409, {}}, {CATID_DA2, 0x409, {}}};
    std::u16string text = u"OPC Data Access Servers Version 1.0";
    std::copy(text.begin(), text.end(), info[0].szDescription);
    // Fills all 128 characters, so the text has no end mark. The registration must stop at the
    // array's limit, and 127 characters are kept.
    std::fill(std::begin(info[1].szDescription), std::end(info[1].szDescription), u'x'); // no terminator
    ASSERT_EQ(raw->RegisterCategories(2, info), S_OK);
    EXPECT_EQ(
        ReadString(HKEY_CLASSES_ROOT, u"Component Categories\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}", u"409").second,
        text);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Component Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}", u"409")
                  .second.size(),
              127u);

    CATID catids[2] = {CATID_DA1, CATID_DA2};
    const std::u16string impl = u"CLSID\\{9BC87883-EEDA-11D3-9FDE-006067705B5A}\\Implemented Categories";
    ASSERT_EQ(raw->RegisterClassImplCategories(CLSID_Server, 2, catids), S_OK);
    // A count of 1 registers just the first category as required. This entry is what keeps the
    // class key alive further down.
    ASSERT_EQ(raw->RegisterClassReqCategories(CLSID_Server, 1, catids), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, impl + u"\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{9BC87883-EEDA-11D3-9FDE-006067705B5A}\\Required Categories\\"
                                             u"{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}"));

    // Removes DA1 only. The Implemented Categories key stays because DA2 is still below it.
    ASSERT_EQ(raw->UnRegisterClassImplCategories(CLSID_Server, 1, catids), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, impl + u"\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, impl));
    // DA1 is already gone, which is no error. With DA2 removed as well the parent key is empty and
    // goes too, while the class key stays, since it still has its required category.
    ASSERT_EQ(raw->UnRegisterClassImplCategories(CLSID_Server, 2, catids), S_OK); // one already gone
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, impl));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{9BC87883-EEDA-11D3-9FDE-006067705B5A}"));

    ASSERT_EQ(raw->UnRegisterCategories(2, catids), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Component Categories\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}"));
    // raw is a plain pointer, so the reference from creation is given back by hand.
    raw->Release();
}

// ---- Type libraries --------------------------------------------------------------------

DEFINE_GUID(LIBID_Sample, 0xC93542E8, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);
DEFINE_GUID(IID_ISampleDual, 0x3A0C6B41, 0x5B6D, 0x11D5, 0xB0, 0xF0, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_ISampleEvents, 0x25691C91, 0xA923, 0x11D5, 0xB0, 0xF6, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

TEST_F(RegistrarTest, TypeLibraryRecordedAsWindowsRecordsIt)
{
    // The array is passed without a length, and the entry with null pointers ends it. The flag in
    // the third field decides which proxy class is recorded: the checks below expect the id
    // starting 00020424 for false and 00020420 for true.
    const TYPELIB_INTERFACE_DESCRIPTION interfaces[] = {
        {&IID_ISampleDual, u"IOPCTKManager", false},
        {&IID_ISampleEvents, u"IOPCTKDAComponentManager", true},
        {nullptr, nullptr, false},
    };
    const TYPELIB_DESCRIPTION desc{&LIBID_Sample, 1, 10, 0, u"VelmoraRuntime 1.0 Type Library", interfaces};
    ASSERT_EQ(RegisterTypeLibDescription(desc, u"/opt/velmora/bin/Runtime", u"/opt/velmora/bin/"), S_OK);

    // The version key is written in hex, so major 1 and minor 10 become 1.a, and the Version value
    // of each interface must use the same form.
    const std::u16string version = u"TypeLib\\{C93542E8-EEDB-11D3-9FDE-006067705B5A}\\1.a";
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version).second, u"VelmoraRuntime 1.0 Type Library");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + u"\\FLAGS").second, u"0");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + u"\\HELPDIR").second, u"/opt/velmora/bin/");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + u"\\0\\win32").second, u"/opt/velmora/bin/Runtime");
    const std::u16string dual = u"Interface\\{3A0C6B41-5B6D-11D5-B0F0-009027242C59}";
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, dual).second, u"IOPCTKManager");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, dual + u"\\ProxyStubClsid32").second,
              u"{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(
        ReadString(HKEY_CLASSES_ROOT, u"Interface\\{25691C91-A923-11D5-B0F6-009027242C59}\\ProxyStubClsid").second,
        u"{00020420-0000-0000-C000-000000000046}");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, dual + u"\\TypeLib").second, u"{C93542E8-EEDB-11D3-9FDE-006067705B5A}");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, dual + u"\\TypeLib", u"Version").second, u"1.a");

    // Needs only the description and no paths: the library and its interfaces are found by their
    // ids, and both sets of keys are removed.
    ASSERT_EQ(UnRegisterTypeLibDescription(desc), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{C93542E8-EEDB-11D3-9FDE-006067705B5A}"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, dual));
}

} // namespace
