// Pathpicker: the COM in-process server library of the BrowseFile class,
// with the four standard exports. The module and the dialogs' GUI thread
// are set up when the library is loaded and ended when it goes.
#include "filepicker/CBrowseFile.h"
#include "filepicker/CWxFileDialogProvider.h"
#include <iterator>

#include "platform/com/ComCat.h"

CComModule _Module;

namespace {

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_BrowseFile, CBrowseFile)
END_OBJECT_MAP()

// Safe for scripting and safe for initialising: a browser creates the
// class without asking.
CATID g_safeCategories[] = {
    {0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}},
    {0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}},
};

struct CLibraryLifetime {
    CLibraryLifetime()
    {
        _Module.Init(ObjectMap, nullptr, &LIBID_PATHPICKERLib);
        _Module.SetTypeLibDescription(&kPathpickerTypeLib);
        SetFileDialogProvider(&dialogs);
    }
    ~CLibraryLifetime()
    {
        SetFileDialogProvider(nullptr);
        dialogs.Stop();
        _Module.Term();
    }
    CWxFileDialogProvider dialogs;
} g_lifetime;

CComPtr<ICatRegister> CategoryManager()
{
    CComPtr<ICatRegister> manager;
    CreateStdComponentCategoriesMgr(IID_ICatRegister, reinterpret_cast<void**>(&manager.p));
    return manager;
}

} // namespace

// Unloadable when no object, class factory or lock is left and no dialog
// is shown or waited for.
STDAPI DllCanUnloadNow()
{
    if (_Module.GetLockCount() != 0) return S_FALSE;
    return g_lifetime.dialogs.IsIdle() ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_POINTER;
    return _Module.GetClassObject(rclsid, riid, ppv);
}

// The categories follow a successful registration; their failure does not
// change its result.
STDAPI DllRegisterServer()
{
    HRESULT hr = _Module.RegisterServer(TRUE);
    if (FAILED(hr)) return hr;
    if (CComPtr<ICatRegister> manager = CategoryManager())
        manager->RegisterClassImplCategories(CLSID_BrowseFile, ULONG(std::size(g_safeCategories)), g_safeCategories);
    return hr;
}

STDAPI DllUnregisterServer()
{
    if (CComPtr<ICatRegister> manager = CategoryManager())
        manager->UnRegisterClassImplCategories(CLSID_BrowseFile, ULONG(std::size(g_safeCategories)), g_safeCategories);
    return _Module.UnregisterServer(TRUE);
}
