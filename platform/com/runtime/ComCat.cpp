// The standard component categories manager: ICatRegister on the registry.
#include <cstdio>

#include "platform/com/Atl.h"
#include "platform/com/ComCat.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/win/WinString.h"

namespace {

using com::GuidText;

// Stateless, free-threaded: every call goes straight to the registry.
class CStdComponentCategoriesMgr : public CComObjectRootEx<CComMultiThreadModel>, public ICatRegister {
public:
    BEGIN_COM_MAP(CStdComponentCategoriesMgr)
    COM_INTERFACE_ENTRY(ICatRegister)
    END_COM_MAP()

    STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) override
    {
        // A null array is accepted as long as the count is 0; the loop then does not run.
        if (cCategories > 0 && rgCategoryInfo == nullptr) return E_POINTER;
        for (ULONG i = 0; i < cCategories; ++i) {
            const CATEGORYINFO& info = rgCategoryInfo[i];
            CRegKey key;
            // Each category is a key of its own under Component Categories. The first failure ends
            // the call, and categories written before it stay registered.
            LONG rc = key.Create(HKEY_CLASSES_ROOT, u"Component Categories\\" + GuidText(info.catid));
            if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
            char name[16];
            // The value name is the locale id in lower-case hex without padding: 0x0409 gives
            // "409". Eight digits at most, so 16 bytes are enough.
            std::snprintf(name, sizeof name, "%x", unsigned(info.lcid));
            // At most 127 characters, even when the array lacks its terminator.
            size_t length = 0;
            while (length < 127 && info.szDescription[length]) ++length;
            rc = key.SetStringValue(win::Utf8ToUtf16(name).c_str(), std::u16string(info.szDescription, length));
            if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
        }
        return S_OK;
    }

    STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) override
    {
        if (cCategories > 0 && rgcatid == nullptr) return E_POINTER;
        for (ULONG i = 0; i < cCategories; ++i) {
            // Deletes the category with the descriptions below it. A category that is not there
            // counts as removed, so the call can be repeated.
            LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"Component Categories\\" + GuidText(rgcatid[i])).c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(DWORD(rc));
        }
        return S_OK;
    }

    STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return RegisterClassCategories(rclsid, u"Implemented Categories", cCategories, rgcatid);
    }
    STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return UnRegisterClassCategories(rclsid, u"Implemented Categories", cCategories, rgcatid);
    }
    STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return RegisterClassCategories(rclsid, u"Required Categories", cCategories, rgcatid);
    }
    STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return UnRegisterClassCategories(rclsid, u"Required Categories", cCategories, rgcatid);
    }

private:
    // Shared by implemented and required categories, which differ only in the container's name. No
    // value is written: the presence of the key CLSID\{class}\kind\{category} is the whole record.
    static HRESULT RegisterClassCategories(REFCLSID rclsid, const char16_t* kind, ULONG cCategories, CATID rgcatid[])
    {
        if (cCategories > 0 && rgcatid == nullptr) return E_POINTER;
        const std::u16string container = u"CLSID\\" + GuidText(rclsid) + u"\\" + kind;
        for (ULONG i = 0; i < cCategories; ++i) {
            CRegKey key;
            LONG rc = key.Create(HKEY_CLASSES_ROOT, container + u"\\" + GuidText(rgcatid[i]));
            if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
        }
        return S_OK;
    }

    // Removes the categories, and their container once it is empty.
    static HRESULT UnRegisterClassCategories(REFCLSID rclsid, const char16_t* kind, ULONG cCategories, CATID rgcatid[])
    {
        if (cCategories > 0 && rgcatid == nullptr) return E_POINTER;
        const std::u16string container = u"CLSID\\" + GuidText(rclsid) + u"\\" + kind;
        CRegKey key;
        // A container that does not open is taken to hold nothing to remove, so unregistering a
        // class that never had categories succeeds.
        if (key.Open(HKEY_CLASSES_ROOT, container, KEY_ALL_ACCESS) != ERROR_SUCCESS) return S_OK;
        for (ULONG i = 0; i < cCategories; ++i) {
            // The path is relative to the open container, so just this class's entry goes, not the
            // category itself.
            LONG rc = RegDeleteTreeW(key, GuidText(rgcatid[i]).c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(DWORD(rc));
        }
        // Other categories may still be listed here, and then the container stays. The handle is
        // closed first, as an open handle would keep a deleted key from going away fully. The
        // result of the delete does not affect the call's own.
        if (key.SubKeyCount() == 0) {
            key.Close();
            RegDeleteKeyW(HKEY_CLASSES_ROOT, container.c_str());
        }
        return S_OK;
    }
};

} // namespace

STDAPI CreateStdComponentCategoriesMgr(REFIID riid, void** ppv)
{
    // The NoLock variant leaves the module's lock count alone, so a manager that is still
    // referenced does not keep a server from counting as idle.
    return CComCreator<CComObjectNoLock<CStdComponentCategoriesMgr>>::CreateInstance(nullptr, riid, ppv);
}
