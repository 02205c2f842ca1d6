// The module of a binary: its object map, lock count, class-object
// registration and registry scripts, with the macros that write the object
// map.
//
// Every binary (program or in-process server library) that defines a
// CComModule has its own module: objects created from templates compiled into
// that binary lock that binary's module. A binary without a module (a test,
// a platform library) locks nothing.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/AtlObjectRoot.h"

class CComModule;
struct TYPELIB_DESCRIPTION; // Registrar.h

// This binary's module; set by the module's constructor. Hidden, so that an
// in-process server keeps its own module when loaded into a program.
__attribute__((visibility("hidden"))) inline CComModule* _pAtlModule = nullptr;

// ---- Object map records ---------------------------------------------------------

// A replaceable value of a registrar script: %szKey% becomes szData.
struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

using _ATL_DESCRIPTIONFUNC = LPCTSTR WINAPI();
using _ATL_CATMAPFUNC = const _ATL_CATMAP_ENTRY* WINAPI();

// One class of a module's object map. pCF caches the class object made for
// DllGetClassObject; dwRegister holds the cookie of CoRegisterClassObject.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF;
    DWORD dwRegister;
    _ATL_DESCRIPTIONFUNC* pfnGetObjectDescription;
    _ATL_CATMAPFUNC* pfnGetCategoryMap;
    void(WINAPI* pfnObjectMain)(bool bStarting);
};

// ---- The module ----------------------------------------------------------

using _ATL_TERMFUNC = void WINAPI(DWORD_PTR dw);

// The module of a program or in-process server: its object map, lock count,
// class-object registration and registry scripts. One global object per
// binary; a derived module may override Lock and Unlock (a local server ends
// its message loop when Unlock brings the count to zero).
// The lock count is atomic; the object map's cached class objects are
// guarded by m_csObjMap.
class CComModule {
public:
    CComModule() { _pAtlModule = this; }
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;
    virtual ~CComModule()
    {
        if (_pAtlModule == this) _pAtlModule = nullptr;
        Term();
    }

    // hInst: any address inside the binary (or null: the module object's own
    // binary); it names the module file. plibid: the type library's id.
    HRESULT Init(_ATL_OBJMAP_ENTRY* p, HINSTANCE h, const GUID* plibid = nullptr);
    // Releases the cached class objects, runs ObjectMain(false) and the
    // termination functions. Once; the destructor calls it when not done.
    void Term();

    virtual LONG Lock();
    virtual LONG Unlock();
    LONG GetLockCount() const;

    HINSTANCE GetModuleInstance() const { return m_hInst; }
    HINSTANCE GetResourceInstance() const { return m_hInst; }
    // The full path of the program or library this module lives in.
    std::u16string GetModuleFileName() const;

    // Class objects of the object map.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
    HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags);
    HRESULT RevokeClassObjects();

    // Runs each class's registration hook (or the one of pCLSID), registers
    // its category map and, with bRegTypeLib, the type library description
    // set by SetTypeLibDescription. The first failure stops and is returned.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pCLSID = nullptr);
    // Removes what RegisterServer wrote; failures of single steps go on.
    HRESULT UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID = nullptr);
    HRESULT UnregisterServer(const CLSID* pCLSID = nullptr) { return UnregisterServer(FALSE, pCLSID); }

    // Applies (or removes) a registrar script with the replaceable value
    // "Module" set to the module's path (single quotes doubled) and the
    // further values of pMapEntries (ended by a null szKey).
    HRESULT UpdateRegistryFromScript(LPCOLESTR szScript, BOOL bRegister,
                                     const _ATL_REGMAP_ENTRY* pMapEntries = nullptr);
    HRESULT RegisterClassCategoriesHelper(REFCLSID clsid, const _ATL_CATMAP_ENTRY* pCatMap, BOOL bRegister);

    // Type library: what the library would hold, for the registry entries.
    void SetTypeLibDescription(const TYPELIB_DESCRIPTION* pDesc) { m_pTypeLib = pDesc; }
    HRESULT RegisterTypeLib();
    HRESULT UnRegisterTypeLib();

    // Functions run by Term, in the order added.
    HRESULT AddTermFunc(_ATL_TERMFUNC* pFunc, DWORD_PTR dw);

    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
    HINSTANCE m_hInst = nullptr;
    const GUID* m_pLibID = nullptr;
    CComCriticalSection m_csObjMap; // guards the class objects cached in the object map

private:
    std::atomic<LONG> m_nLockCnt{0};
    std::vector<std::pair<_ATL_TERMFUNC*, DWORD_PTR>> m_termFuncs;
    const TYPELIB_DESCRIPTION* m_pTypeLib = nullptr;
};

inline void _AtlModuleLock()
{
    if (_pAtlModule) _pAtlModule->Lock();
}
inline void _AtlModuleUnlock()
{
    if (_pAtlModule) _pAtlModule->Unlock();
}

// ---- Object map ---------------------------------------------------------------------

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, cls)                                                                                       \
    {&(clsid),                                                                                                         \
     &cls::UpdateRegistry,                                                                                             \
     &cls::_ClassFactoryCreatorClass::CreateInstance,                                                                  \
     &cls::_CreatorClass::CreateInstance,                                                                              \
     nullptr,                                                                                                          \
     0,                                                                                                                \
     &cls::GetObjectDescription,                                                                                       \
     &cls::GetCategoryMap,                                                                                             \
     &cls::ObjectMain},
// A class that is registered but not creatable from outside.
#define OBJECT_ENTRY_NON_CREATEABLE(cls)                                                                               \
    {&CLSID_NULL, &cls::UpdateRegistry, nullptr, nullptr, nullptr, 0, nullptr, &cls::GetCategoryMap, &cls::ObjectMain},
#define END_OBJECT_MAP()                                                                                               \
    {                                                                                                                  \
        nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr                                      \
    }                                                                                                                  \
    }                                                                                                                  \
    ;
