// CComModule: the object map, lock count, class objects and registration of
// a program or in-process server. Runs in platform_com on behalf of the
// binary that owns the module object: everything here goes through `this`
// and the function pointers of the object map, never through _pAtlModule.
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/ComCat.h"
#include "platform/com/Registrar.h"
#include "platform/win/WinModule.h"

// The object map may be null and otherwise ends at the first entry without a pclsid; the other
// methods walk it the same way. The members are set before the pfnObjectMain calls, so those
// functions already find the module's map and instance in place.
HRESULT CComModule::Init(_ATL_OBJMAP_ENTRY* p, HINSTANCE h, const GUID* plibid)
{
    m_pObjMap = p;
    m_pLibID = plibid;
    // Without an instance, the binary that holds this module object.
    if (h == nullptr) {
        HMODULE self = nullptr;
        // Looks the module up by the address of this object. The reference count is left
        // unchanged, so no FreeLibrary is owed for the handle.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(this), &self))
            h = self;
    }
    m_hInst = h;
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry)
        if (entry->pfnObjectMain) entry->pfnObjectMain(true);
    return S_OK;
}

void CComModule::Term()
{
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        IUnknown* classObject = nullptr;
        {
            std::scoped_lock lock(m_csObjMap);
            // Taken out under the lock but released after it, since Release may run the class
            // object's own code, which must not find m_csObjMap held.
            classObject = std::exchange(entry->pCF, nullptr);
        }
        if (classObject) classObject->Release();
        if (entry->pfnObjectMain) entry->pfnObjectMain(false);
    }
    m_pObjMap = nullptr;
    // The list is emptied before the first call, and the functions run in the order they were
    // added. One added during this loop lands in the new list and is not run here.
    for (const auto& [pFunc, dw] : std::exchange(m_termFuncs, {})) pFunc(dw);
}

LONG CComModule::Lock()
{
    return ++m_nLockCnt;
}
LONG CComModule::Unlock()
{
    return --m_nLockCnt;
}
LONG CComModule::GetLockCount() const
{
    return m_nLockCnt.load();
}

std::u16string CComModule::GetModuleFileName() const
{
    // A result as long as the buffer means the path was cut off, so the buffer doubles and the
    // call is repeated. With MAX_PATH at 260, a path of 300 characters fills the first buffer and
    // fits the second, of 520. A failed call gives an empty string.
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(static_cast<HMODULE>(m_hInst), buffer.data(), DWORD(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::u16string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

HRESULT CComModule::GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        if (entry->pfnGetClassObject == nullptr || *entry->pclsid != rclsid) continue;
        // One class object per class, made on first request and kept.
        CComPtr<IUnknown> classObject;
        HRESULT hr = S_OK;
        {
            // Held across the creation so that two first requests do not both make a class object.
            // The map keeps one reference and classObject takes another, so the QueryInterface
            // below stays valid even if Term drops the map's.
            std::scoped_lock lock(m_csObjMap);
            if (entry->pCF == nullptr)
                hr = entry->pfnGetClassObject(reinterpret_cast<void*>(entry->pfnCreateInstance), IID_IUnknown,
                                              reinterpret_cast<void**>(&entry->pCF));
            classObject = entry->pCF;
        }
        if (FAILED(hr)) return hr;
        return classObject->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Makes a fresh class object for each entry instead of using the one cached in pCF. The loop stops
// at the first failure; entries registered before it keep their cookies, so RevokeClassObjects can
// still undo them.
HRESULT CComModule::RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags)
{
    // Handing each class object to COM moves references about; the count is
    // held up meanwhile so that Unlock does not report zero and a server
    // does not take that for its last client leaving.
    Lock();
    HRESULT hr = S_OK;
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid && SUCCEEDED(hr); ++entry) {
        if (entry->pfnGetClassObject == nullptr) continue;
        IUnknown* classObject = nullptr;
        hr = entry->pfnGetClassObject(reinterpret_cast<void*>(entry->pfnCreateInstance), IID_IUnknown,
                                      reinterpret_cast<void**>(&classObject));
        if (SUCCEEDED(hr)) {
            hr = CoRegisterClassObject(*entry->pclsid, classObject, dwClsContext, dwFlags, &entry->dwRegister);
            // CoRegisterClassObject added its own reference, so this one is given up whether or
            // not it succeeded.
            classObject->Release();
        }
    }
    --m_nLockCnt;
    return hr;
}

HRESULT CComModule::RevokeClassObjects()
{
    HRESULT hr = S_OK;
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        if (entry->dwRegister == 0) continue;
        // The cookie is cleared as it is used, so a second call skips the entry; 0 is never a
        // valid cookie. All entries are tried, and the first error is the one returned.
        HRESULT hrRevoke = CoRevokeClassObject(std::exchange(entry->dwRegister, 0));
        if (SUCCEEDED(hr)) hr = hrRevoke;
    }
    return hr;
}

HRESULT CComModule::RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID)
{
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        // A null pCLSID selects every entry.
        if (pCLSID != nullptr && *pCLSID != *entry->pclsid) continue;
        HRESULT hr = entry->pfnUpdateRegistry(TRUE);
        if (FAILED(hr)) return hr;
        // Categories are stored under the class's CLSID key, so an entry with CLSID_NULL has no
        // place for them and only runs its registry update.
        if (entry->pfnGetCategoryMap && *entry->pclsid != CLSID_NULL) {
            hr = RegisterClassCategoriesHelper(*entry->pclsid, entry->pfnGetCategoryMap(), TRUE);
            if (FAILED(hr)) return hr;
        }
    }
    return bRegTypeLib ? RegisterTypeLib() : S_OK;
}

HRESULT CComModule::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID)
{
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        if (pCLSID != nullptr && *pCLSID != *entry->pclsid) continue;
        // Categories go first, while the class's keys are still there. Failures are passed over
        // here and below, so one broken entry does not keep the rest registered.
        if (entry->pfnGetCategoryMap && *entry->pclsid != CLSID_NULL)
            RegisterClassCategoriesHelper(*entry->pclsid, entry->pfnGetCategoryMap(), FALSE);
        entry->pfnUpdateRegistry(FALSE);
    }
    if (bUnRegTypeLib) UnRegisterTypeLib();
    return S_OK;
}

HRESULT CComModule::UpdateRegistryFromScript(LPCOLESTR szScript, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries)
{
    CRegObject registrar;
    // The path is escaped because it is put into a script whose strings stand in single quotes; a
    // quote in a folder name would otherwise end the string early. A null pMapEntries adds nothing
    // more.
    HRESULT hr = registrar.AddReplacement(u"Module", EscapeSingleQuotes(GetModuleFileName()).c_str());
    for (const _ATL_REGMAP_ENTRY* entry = pMapEntries; SUCCEEDED(hr) && entry && entry->szKey; ++entry)
        hr = registrar.AddReplacement(entry->szKey, entry->szData);
    if (FAILED(hr)) return hr;
    return bRegister ? registrar.StringRegister(szScript) : registrar.StringUnregister(szScript);
}

HRESULT CComModule::RegisterClassCategoriesHelper(REFCLSID clsid, const _ATL_CATMAP_ENTRY* pCatMap, BOOL bRegister)
{
    if (pCatMap == nullptr) return S_OK;
    CComPtr<ICatRegister> catRegister;
    if (FAILED(CreateStdComponentCategoriesMgr(IID_ICatRegister, reinterpret_cast<void**>(&catRegister))))
        return S_OK; // no manager: nothing to record
    // Any type other than IMPLEMENTED or the end marker is handled as a required category.
    for (const _ATL_CATMAP_ENTRY* entry = pCatMap; entry->iType != _ATL_CATMAP_ENTRY_END; ++entry) {
        CATID catid = *entry->pcatid;
        const bool implemented = entry->iType == _ATL_CATMAP_ENTRY_IMPLEMENTED;
        HRESULT hr;
        if (bRegister)
            hr = implemented ? catRegister->RegisterClassImplCategories(clsid, 1, &catid)
                             : catRegister->RegisterClassReqCategories(clsid, 1, &catid);
        else
            hr = implemented ? catRegister->UnRegisterClassImplCategories(clsid, 1, &catid)
                             : catRegister->UnRegisterClassReqCategories(clsid, 1, &catid);
        // Registration stops at the first error; removal goes on to the remaining categories.
        if (bRegister && FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CComModule::RegisterTypeLib()
{
    if (m_pTypeLib == nullptr) return TYPE_E_CANTLOADLIBRARY;
    const std::u16string path = GetModuleFileName();
    // Keeps the trailing slash: "/opt/app/server" gives "/opt/app/". Without a slash, npos + 1
    // wraps to 0 and the folder is empty.
    const std::u16string folder = path.substr(0, path.find_last_of(u'/') + 1);
    return RegisterTypeLibDescription(*m_pTypeLib, path.c_str(), folder.c_str());
}

HRESULT CComModule::UnRegisterTypeLib()
{
    if (m_pTypeLib == nullptr) return TYPE_E_CANTLOADLIBRARY;
    return UnRegisterTypeLibDescription(*m_pTypeLib);
}

HRESULT CComModule::AddTermFunc(_ATL_TERMFUNC* pFunc, DWORD_PTR dw)
{
    if (pFunc == nullptr) return E_INVALIDARG;
    // Duplicates are kept: a function added twice is called twice by Term, each time with its own
    // dw.
    m_termFuncs.emplace_back(pFunc, dw);
    return S_OK;
}
