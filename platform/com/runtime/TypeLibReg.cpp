// Type-library registration from a description (there are no type library
// files): the keys that registering a type library writes.
#include <cstdio>

#include "platform/com/Registrar.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/win/WinString.h"

namespace {

using com::GuidText;

// Proxy/stub classes of automation interfaces: PSDispatch, PSOAInterface.
constexpr char16_t kPSDispatch[] = u"{00020420-0000-0000-C000-000000000046}";
// Chosen for interfaces without bDispatchOnly; the others get kPSDispatch.
constexpr char16_t kPSOAInterface[] = u"{00020424-0000-0000-C000-000000000046}";

// Lower case without padding or prefix: 10 gives "a".
std::u16string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return win::Utf8ToUtf16(text);
}

// Both parts are hexadecimal, so version 1.10 becomes "1.a". Registering and unregistering must
// build the same text to meet at the same key.
std::u16string VersionText(const TYPELIB_DESCRIPTION& desc)
{
    return Hex(desc.wMajorVerNum) + u"." + Hex(desc.wMinorVerNum);
}

// HKCR\<path> with default value `value`.
LONG SetKey(const std::u16string& path, const std::u16string& value, CRegKey* keep = nullptr)
{
    // On success a caller that passes keep receives the open key and can write more values to it;
    // on failure keep is left alone.
    CRegKey key;
    LONG rc = key.Create(HKEY_CLASSES_ROOT, path);
    if (rc == ERROR_SUCCESS) rc = key.SetStringValue(nullptr, value);
    if (keep && rc == ERROR_SUCCESS) *keep = std::move(key);
    return rc;
}

} // namespace

HRESULT RegisterTypeLibDescription(const TYPELIB_DESCRIPTION& desc, LPCOLESTR szPath, LPCOLESTR szHelpDir)
{
    // Each step runs only while rc is still ERROR_SUCCESS, so the first failure skips the rest and
    // is returned. Keys written before it stay.
    if (desc.plibid == nullptr || szPath == nullptr) return E_INVALIDARG;
    const std::u16string libid = GuidText(*desc.plibid);
    const std::u16string version = VersionText(desc);
    const std::u16string versionKey = u"TypeLib\\" + libid + u"\\" + version;
    LONG rc = SetKey(versionKey, desc.szHelpString ? desc.szHelpString : u"");
    if (rc == ERROR_SUCCESS) rc = SetKey(versionKey + u"\\FLAGS", u"0");
    if (rc == ERROR_SUCCESS) rc = SetKey(versionKey + u"\\HELPDIR", szHelpDir ? szHelpDir : u"");
    // The locale is a key name in hex, for example 409 for 0x409 and 0 for the neutral one.
    if (rc == ERROR_SUCCESS) rc = SetKey(versionKey + u"\\" + Hex(desc.lcid) + u"\\win32", szPath);
    // The array ends at the entry whose piid is null; a null array means a library without
    // interfaces.
    for (auto* itf = desc.pInterfaces; rc == ERROR_SUCCESS && itf && itf->piid; ++itf) {
        const std::u16string key = u"Interface\\" + GuidText(*itf->piid);
        const char16_t* proxy = itf->bDispatchOnly ? kPSDispatch : kPSOAInterface;
        rc = SetKey(key, itf->szName ? itf->szName : u"");
        if (rc == ERROR_SUCCESS) rc = SetKey(key + u"\\ProxyStubClsid", proxy);
        if (rc == ERROR_SUCCESS) rc = SetKey(key + u"\\ProxyStubClsid32", proxy);
        CRegKey typeLib;
        // The key is kept open because Version is a second value beside the default one.
        if (rc == ERROR_SUCCESS) rc = SetKey(key + u"\\TypeLib", libid, &typeLib);
        if (rc == ERROR_SUCCESS) rc = typeLib.SetStringValue(u"Version", version);
    }
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(rc));
}

HRESULT UnRegisterTypeLibDescription(const TYPELIB_DESCRIPTION& desc)
{
    // Failures to delete are ignored, so a library that was not registered also gives S_OK.
    if (desc.plibid == nullptr) return E_INVALIDARG;
    const std::u16string libid = GuidText(*desc.plibid);
    for (auto* itf = desc.pInterfaces; itf && itf->piid; ++itf) {
        const std::u16string key = u"Interface\\" + GuidText(*itf->piid);
        std::u16string owner;
        // The interface key is deleted only while it still names this library, so an interface
        // that another library has since registered keeps its entry.
        if (com::ReadClassesRootString(key + u"\\TypeLib", owner) == ERROR_SUCCESS && win::EqualNoCase(owner, libid))
            RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    }
    const std::u16string libKey = u"TypeLib\\" + libid;
    // Removes this version alone. The library's own key follows only when no other version is left
    // below it.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (libKey + u"\\" + VersionText(desc)).c_str());
    CRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, libKey, KEY_READ) == ERROR_SUCCESS && key.SubKeyCount() == 0) {
        key.Close();
        RegDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str());
    }
    return S_OK;
}
