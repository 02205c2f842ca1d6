// The library as COM clients and registration tools meet it: what it
// writes to the registry, creation by ProgID, aggregation, error info, when
// it may be unloaded, and its dialog without a display.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "filepicker/PathpickerLib.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

// The expected registry text quotes this path, so the build must pass it spelled exactly as the
// library registers itself.
const std::string kLibrary = PATHPICKER_LIBRARY;
const std::u16string kClassKey = u"CLSID\\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}";

// HKEY_CLASSES_ROOT as build/bin/reg exports it, in UTF-8.
std::string ExportClassesRoot(const std::string& dir)
{
    // One file name serves all exports of a test; /y lets a later export overwrite the earlier one
    // without a prompt.
    const std::string file = dir + "/classes.reg";
    // Without the variable the tool is looked for relative to the current directory, so the test
    // then has to run from the directory that holds build/bin.
    const char* bin = std::getenv("VELMORA_BIN_DIR");
    const std::string command = std::string(bin ? bin : "build/bin") + "/reg export HKCR '" + file + "' /y >/dev/null";
    // A failed export comes back as text, so the caller's comparison fails and shows the reason.
    if (std::system(command.c_str()) != 0) return "<reg export failed>";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    std::u16string text;
    // Each unit is stored low byte first: the bytes 41 00 give U+0041. The casts keep bytes from
    // 0x80 up from being sign-extended into the other half, and the i + 1 bound ignores an odd
    // byte at the end.
    for (size_t i = 2; i + 1 < raw.size(); i += 2) // after the byte order mark
        text += char16_t(static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8);
    std::string utf8 = win::Utf16ToUtf8(text);
    // The export ends its lines with CR LF, the expected literals with LF alone.
    std::erase(utf8, '\r');
    return utf8;
}

// Missing parent keys are created along the way. The ASSERT returns from this helper and does not
// stop the calling test.
void CreateClassesKey(const std::u16string& path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A client process with the library loaded, as COM loads it.
class PathpickerLibraryTest : public ::testing::Test {
protected:
    // m_stateDir is a member, so the state directory exists before COM starts and the library
    // loads. A failed load leaves m_library null; a constructor cannot ASSERT, so the tests and
    // SetUp check it.
    PathpickerLibraryTest()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~PathpickerLibraryTest() override
    {
        // The library goes before COM is ended, and m_stateDir outlives both because members are
        // destroyed after this body.
        if (m_library) dlclose(m_library);
        CoUninitialize();
    }
    // For exports that take no arguments and return an HRESULT. The library must be loaded and the
    // name exported, since the looked-up address is called unchecked.
    HRESULT Call(const char* name) { return reinterpret_cast<HRESULT (*)()>(dlsym(m_library, name))(); }

    test::CTestStateDir m_stateDir;
    void* m_library = nullptr;
};

TEST_F(PathpickerLibraryTest, ExportsOnlyTheFourEntryPoints)
{
    ASSERT_NE(m_library, nullptr) << dlerror();
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(dlsym(m_library, name), nullptr) << name;
    // The provider's setter is looked up by its plain and its mangled C++ name, as an exported C++
    // function would appear under the mangled one.
    for (const char* name : {"_Module", "SetFileDialogProvider", "_Z21SetFileDialogProviderP19IFileDialogProvider"})
        EXPECT_EQ(dlsym(m_library, name), nullptr) << name;
}

// The whole of HKEY_CLASSES_ROOT after registering: the two ProgIDs, the
// class key with its categories, the type library and its interface, and
// a class that was there before. Unregistering takes back all of the
// library's keys; "CLSID" and the other class stay, as do the shared
// "Interface" and "TypeLib" containers.
TEST_F(PathpickerLibraryTest, RegistersExactlyItsKeysAndUnregistersThem)
{
    ASSERT_NE(m_library, nullptr) << dlerror();
    // Made before the first registration, so that it appears in both the registered and the
    // unregistered export.
    CreateClassesKey(u"CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32");

    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    // The common beginning of both expected texts. This works because the other class's identifier
    // starts with 0 and so sorts before the library's, which starts with 9.
    const std::string otherClass = R"(Windows Registry Editor Version 5.00

[HKEY_CLASSES_ROOT]

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{00000000-1111-2222-3333-444444444444}]

[HKEY_CLASSES_ROOT\CLSID\{00000000-1111-2222-3333-444444444444}\InprocServer32]

)";
    // Keeps the slash: "/a/b.so" gives "/a/". Without a slash, rfind's npos plus 1 wraps to 0 and
    // the directory is empty.
    const std::string directory = kLibrary.substr(0, kLibrary.rfind('/') + 1);
    // Compared as one text, so a surplus key or value fails the test as surely as a missing one.
    // The Implemented Categories keys come from the category manager, after the module's own
    // registration has succeeded.
    const std::string registered = otherClass + R"([HKEY_CLASSES_ROOT\CLSID\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}]
@="BrowseFile Class"

[HKEY_CLASSES_ROOT\CLSID\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}\Implemented Categories]

[HKEY_CLASSES_ROOT\CLSID\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}\Implemented Categories\{7DD95801-9882-11CF-9FA9-00AA006C42C4}]

[HKEY_CLASSES_ROOT\CLSID\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}\Implemented Categories\{7DD95802-9882-11CF-9FA9-00AA006C42C4}]

[HKEY_CLASSES_ROOT\CLSID\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}\InprocServer32]
@=")" + kLibrary + R"("
"ThreadingModel"="both"

[HKEY_CLASSES_ROOT\CLSID\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}\ProgID]
@="Pathpicker.BrowseFile.1"

[HKEY_CLASSES_ROOT\CLSID\{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}\VersionIndependentProgID]
@="Pathpicker.BrowseFile"

[HKEY_CLASSES_ROOT\Interface]

[HKEY_CLASSES_ROOT\Interface\{10F665EF-C786-4896-BA38-D28C81CA35EA}]
@="IBrowseFile"

[HKEY_CLASSES_ROOT\Interface\{10F665EF-C786-4896-BA38-D28C81CA35EA}\ProxyStubClsid]
@="{00020424-0000-0000-C000-000000000046}"

[HKEY_CLASSES_ROOT\Interface\{10F665EF-C786-4896-BA38-D28C81CA35EA}\ProxyStubClsid32]
@="{00020424-0000-0000-C000-000000000046}"

[HKEY_CLASSES_ROOT\Interface\{10F665EF-C786-4896-BA38-D28C81CA35EA}\TypeLib]
@="{F5A7372D-15A5-44E1-9D2A-D86E5E6CF396}"
"Version"="1.0"

[HKEY_CLASSES_ROOT\Pathpicker.BrowseFile]
@="BrowseFile Class"

[HKEY_CLASSES_ROOT\Pathpicker.BrowseFile\CLSID]
@="{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}"

[HKEY_CLASSES_ROOT\Pathpicker.BrowseFile.1]
@="BrowseFile Class"

[HKEY_CLASSES_ROOT\Pathpicker.BrowseFile.1\CLSID]
@="{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}"

[HKEY_CLASSES_ROOT\TypeLib]

[HKEY_CLASSES_ROOT\TypeLib\{F5A7372D-15A5-44E1-9D2A-D86E5E6CF396}]

[HKEY_CLASSES_ROOT\TypeLib\{F5A7372D-15A5-44E1-9D2A-D86E5E6CF396}\1.0]
@="Pathpicker 1.0 Type Library"

[HKEY_CLASSES_ROOT\TypeLib\{F5A7372D-15A5-44E1-9D2A-D86E5E6CF396}\1.0\0]

[HKEY_CLASSES_ROOT\TypeLib\{F5A7372D-15A5-44E1-9D2A-D86E5E6CF396}\1.0\0\win32]
@=")" + kLibrary + R"("

[HKEY_CLASSES_ROOT\TypeLib\{F5A7372D-15A5-44E1-9D2A-D86E5E6CF396}\1.0\FLAGS]
@="0"

[HKEY_CLASSES_ROOT\TypeLib\{F5A7372D-15A5-44E1-9D2A-D86E5E6CF396}\1.0\HELPDIR]
@=")" + directory + R"("

)";
    EXPECT_EQ(ExportClassesRoot(m_stateDir.Path()), registered);
    // Registering over an existing registration must succeed and leave the same text.
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    EXPECT_EQ(ExportClassesRoot(m_stateDir.Path()), registered);

    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    const std::string unregistered = otherClass + "[HKEY_CLASSES_ROOT\\Interface]\n\n[HKEY_CLASSES_ROOT\\TypeLib]\n\n";
    EXPECT_EQ(ExportClassesRoot(m_stateDir.Path()), unregistered);
    // Unregistering with nothing left to remove still counts as success.
    EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
    EXPECT_EQ(ExportClassesRoot(m_stateDir.Path()), unregistered);
}

// A registered library, and the client's COM in this process.
class PathpickerClientTest : public PathpickerLibraryTest {
protected:
    // Done here and not in the constructor because a failed ASSERT in SetUp keeps the test body
    // from running.
    void SetUp() override
    {
        ASSERT_NE(m_library, nullptr) << dlerror();
        ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    }
    // DoModal's answer as text, "<failed>" when the call fails.
    static std::u16string DoModal(IBrowseFile* browse, LPCOLESTR fileName)
    {
        // A null fileName makes a null BSTR, so a test can send DoModal a missing name.
        CComBSTR name(fileName), filter(u"Text files?*.txt?"), result;
        // A null result counts as a failure, which keeps it apart from a valid empty answer.
        if (browse->DoModal(name, filter, &result) != S_OK || result.m_str == nullptr) return u"<failed>";
        return std::u16string(result.m_str, SysStringLen(result.m_str));
    }
};

TEST_F(PathpickerClientTest, CreatedByEitherProgIdAndUnloadableAfterwards)
{
    for (const char16_t* progId : {u"Pathpicker.BrowseFile", u"Pathpicker.BrowseFile.1"}) {
        SCOPED_TRACE(win::Utf16ToUtf8(progId));
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_BrowseFile);
        {
            // The inner scope releases the object and the pointers got from it before the check
            // after the loop's inner block expects S_OK.
            CComPtr<IBrowseFile> browse;
            ASSERT_EQ(browse.CoCreateInstance(progId, nullptr, CLSCTX_INPROC_SERVER), S_OK);
            // The fixture's handle and COM's refer to the same loaded library, so this call sees
            // the lock count of the object COM has just created.
            EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);

            CComQIPtr<ISupportErrorInfo> errorInfo(browse);
            ASSERT_TRUE(errorInfo);
            EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IBrowseFile), S_OK);
            for (const IID* other : {&IID_IDispatch, &IID_IUnknown, &IID_ISupportErrorInfo})
                EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(*other), S_FALSE);
            // Starts at 1 so that the 0 expected below can only have been written by the call.
            UINT typeInfoCount = 1;
            EXPECT_EQ(CComQIPtr<IDispatch>(browse)->GetTypeInfoCount(&typeInfoCount), S_OK);
            EXPECT_EQ(typeInfoCount, 0u);
        }
        EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
    }
}

// An outer object that holds BrowseFile as a part of itself.
class COuter final : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // The outer object answers for IUnknown itself, because COM compares identities by that
        // pointer. Other interfaces are the part's; before there is a part they are refused.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    // Reaching zero deletes nothing, as the object lives on the test's stack.
    STDMETHOD_(ULONG, Release)() override { return --refs; }

    // Starts at 1 for the test's own hold on the object.
    std::atomic<ULONG> refs{1};
    // The part's own IUnknown, the one interface whose references count on the part and not on the
    // outer object. Releasing it ends the part.
    CComPtr<IUnknown> inner;
};

TEST_F(PathpickerClientTest, AggregatedUnderAnOuterUnknown)
{
    COuter outer;
    CComPtr<IBrowseFile> refused;
    // COM allows an aggregated object to be created only by asking for IUnknown, since the outer
    // object needs the part's own one.
    EXPECT_EQ(CoCreateInstance(CLSID_BrowseFile, &outer, CLSCTX_INPROC_SERVER, IID_IBrowseFile,
                               reinterpret_cast<void**>(&refused.p)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_BrowseFile, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner.p)),
              S_OK);
    // Still 1: holding the part through its own IUnknown adds nothing to the outer count.
    EXPECT_EQ(outer.refs, 1u);
    {
        CComPtr<IBrowseFile> browse;
        ASSERT_EQ(outer.QueryInterface(IID_IBrowseFile, reinterpret_cast<void**>(&browse.p)), S_OK);
        EXPECT_EQ(outer.refs, 2u); // the part's references count on the outer object
        CComPtr<IUnknown> identity;
        // Asked through the part's interface, IUnknown must lead back to the outer object. This
        // takes the count from 2 to 3 until identity is released.
        ASSERT_EQ(browse->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)), S_OK);
        EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
        identity.Release();
        EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    }
    EXPECT_EQ(outer.refs, 1u);
    // Lets go of the last reference to the part, which must also give back its hold on the library
    // for the next check to pass.
    outer.inner.Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
}

// Without a display wx does not start, and DoModal answers as Cancel. The
// library stays loaded once loaded: a second load in the process finds it
// and works on.
TEST_F(PathpickerClientTest, WithoutADisplayAnswersAsCancelAcrossReloads)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The second round repeats the whole sequence on the handle opened at the end of the first.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        {
            CComPtr<IBrowseFile> browse;
            ASSERT_EQ(browse.CoCreateInstance(u"Pathpicker.BrowseFile", nullptr, CLSCTX_INPROC_SERVER), S_OK);
            EXPECT_EQ(DoModal(browse, u"C:\\report.txt"), u"C:\\report.txt");
            // With no name to hand back, Cancel still answers an empty string and not a null one.
            EXPECT_EQ(DoModal(browse, nullptr), u"");
        }
        EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
        // COM asks DllCanUnloadNow before it lets a library go, so the object had to be released
        // first. The dlclose after it gives up the fixture's own handle.
        CoFreeUnusedLibraries();
        dlclose(m_library);
        // The new handle replaces the closed one for Call and the destructor; if opening fails it
        // is null and the destructor skips it.
        m_library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
    }
}

} // namespace
