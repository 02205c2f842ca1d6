// The class templates in which the system's COM classes are written:
// thread models and critical sections, the object root with its interface
// map, the object wrappers (CComObject and its relatives), creators, class
// factories, CComCoClass, smart interface pointers and the module with its
// object map, lock count and registration.
//
// The interface map is a table of entries that each know how to reach their
// interface from the class: simple entries cast with static_cast through the
// class's bases, the others (tear-offs, aggregates, chains) call a function.
//
// Every binary (program or in-process server library) that defines a
// CComModule has its own module: objects created from templates compiled into
// that binary lock that binary's module. A binary without a module (a test,
// a platform library) locks nothing.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win/ComErrors.h"
#include "platform/com/ComVariant.h"   // CComBSTR and CComVariant belong with the templates
#include "platform/com/ObjBase.h"
#include "platform/com/Unknwn.h"

class CComModule;
struct TYPELIB_DESCRIPTION;   // Registrar.h

// This binary's module; set by the module's constructor. Hidden, so that an
// in-process server keeps its own module when loaded into a program.
__attribute__((visibility("hidden"))) inline CComModule* _pAtlModule = nullptr;

// ---- Critical sections and thread models -----------------------------------

// A recursive lock, as a Win32 critical section is. Also usable with
// std::scoped_lock.
class CComCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock()
    {
        m_sec.lock();
        return S_OK;
    }
    HRESULT Unlock()
    {
        m_sec.unlock();
        return S_OK;
    }
    void lock() { m_sec.lock(); }
    void unlock() { m_sec.unlock(); }
    bool try_lock() { return m_sec.try_lock(); }

private:
    std::recursive_mutex m_sec;
};

// The same, ready from construction to destruction.
class CComAutoCriticalSection : public CComCriticalSection {};

// A lock that does nothing, for objects of the single-threaded model.
class CComFakeCriticalSection {
public:
    HRESULT Init() { return S_OK; }
    HRESULT Term() { return S_OK; }
    HRESULT Lock() { return S_OK; }
    HRESULT Unlock() { return S_OK; }
    void lock() {}
    void unlock() {}
    bool try_lock() { return true; }
};

// Reference counts are atomic in both models: an apartment-threaded object
// may still be released by a thread that only holds a reference.
struct CComMultiThreadModelNoCS {
    static ULONG WINAPI Increment(LONG* p) { return ULONG(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
    static ULONG WINAPI Decrement(LONG* p) { return ULONG(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

struct CComMultiThreadModel {
    static ULONG WINAPI Increment(LONG* p) { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG WINAPI Decrement(LONG* p) { return CComMultiThreadModelNoCS::Decrement(p); }
    using AutoCriticalSection = CComAutoCriticalSection;
    using CriticalSection = CComCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

struct CComSingleThreadModel {
    static ULONG WINAPI Increment(LONG* p) { return CComMultiThreadModelNoCS::Increment(p); }
    static ULONG WINAPI Decrement(LONG* p) { return CComMultiThreadModelNoCS::Decrement(p); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComSingleThreadModel;
};

using CComObjectThreadModel = CComMultiThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

// ---- Interface map, creator and object map records --------------------------

using _ATL_CREATORFUNC = HRESULT WINAPI(void* pv, REFIID riid, LPVOID* ppv);
using _ATL_CREATORARGFUNC = HRESULT WINAPI(void* pThis, REFIID riid, LPVOID* ppv, DWORD_PTR dw);

// One entry of an interface map. A simple entry has pCast: it stores the
// interface of the object at pThis in *ppv (when ppv is given) and returns it
// as IUnknown. Other entries have pFunc. An entry without piid is blind: it
// is asked for every interface, and a failure goes on to the next entry.
// The map ends with an entry that has neither function.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    IUnknown* (*pCast)(void* pThis, void** ppv);
    _ATL_CREATORARGFUNC* pFunc;
    DWORD_PTR dw;
};

// The simple entry's cast: pThis points to a T; I is reached through the
// bases of T (Via first, when a class reaches I through two bases).
template <class T, class I, class Via = I>
struct _AtlInterfaceCast {
    static IUnknown* Cast(void* pThis, void** ppv)
    {
        I* itf = static_cast<Via*>(static_cast<T*>(pThis));
        if (ppv) *ppv = itf;
        return itf;
    }
};

#define _ATL_CATMAP_ENTRY_END 0
#define _ATL_CATMAP_ENTRY_IMPLEMENTED 1
#define _ATL_CATMAP_ENTRY_REQUIRED 2

struct _ATL_CATMAP_ENTRY {
    int iType;
    const CATID* pcatid;
};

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
    CComCriticalSection m_csObjMap;   // guards the class objects cached in the object map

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

// ---- Object root --------------------------------------------------------------

// The reference count of an object being destroyed: a stray AddRef/Release
// pair in FinalRelease cannot bring it to zero again.
constexpr LONG _AtlDestroyedRef = -(0x7FFFFFFF / 2);

class CComObjectRootBase {
public:
    virtual ~CComObjectRootBase() = default;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void SetVoid(void*) {}
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}
    static void WINAPI ObjectMain(bool) {}
    static const _ATL_CATMAP_ENTRY* GetCategoryMap() { return nullptr; }

    // Walks an interface map. IUnknown is the first entry's interface, so
    // that every interface of an object answers the same identity.
    static HRESULT WINAPI InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid,
                                                 void** ppvObject)
    {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (iid == IID_IUnknown) {
            pEntries->pCast(pThis, ppvObject)->AddRef();
            return S_OK;
        }
        for (; pEntries->pCast || pEntries->pFunc; ++pEntries) {
            const bool blind = pEntries->piid == nullptr;
            if (!blind && *pEntries->piid != iid) continue;
            if (pEntries->pCast) {
                pEntries->pCast(pThis, ppvObject)->AddRef();
                return S_OK;
            }
            HRESULT hr = pEntries->pFunc(pThis, iid, ppvObject, pEntries->dw);
            if (hr == S_OK || (!blind && FAILED(hr))) return hr;
        }
        return E_NOINTERFACE;
    }

    // Aggregated objects pass these to their controlling unknown.
    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) { return m_pOuterUnknown->QueryInterface(iid, ppvObject); }

    LONG m_dwRef = 0;
    IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx;

// Holds the object's lock for a scope: ObjectLock lock(this);
template <class ThreadModel>
class CComObjectLockT {
public:
    explicit CComObjectLockT(CComObjectRootEx<ThreadModel>* p) : m_p(p)
    {
        if (m_p) m_p->Lock();
    }
    ~CComObjectLockT()
    {
        if (m_p) m_p->Unlock();
    }
    CComObjectLockT(const CComObjectLockT&) = delete;
    CComObjectLockT& operator=(const CComObjectLockT&) = delete;

private:
    CComObjectRootEx<ThreadModel>* m_p;
};

// The root of every COM class: reference count and object lock of the
// thread model.
template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;
    using _CritSec = typename ThreadModel::AutoCriticalSection;
    using ObjectLock = CComObjectLockT<ThreadModel>;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

private:
    _CritSec m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

// ---- Interface map macros -----------------------------------------------------

// Runs FinalConstruct with one reference held, so that an object handing out
// and releasing itself there is not destroyed.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                          \
    void InternalFinalConstructAddRef() { this->InternalAddRef(); }   \
    void InternalFinalConstructRelease() { this->InternalRelease(); }

#define DECLARE_GET_CONTROLLING_UNKNOWN()

#define BEGIN_COM_MAP(x)                                                                                  \
public:                                                                                                   \
    using _ComMapClass = x;                                                                               \
    IUnknown* _GetRawUnknown() { return _GetEntries()[0].pCast(static_cast<void*>(this), nullptr); }      \
    IUnknown* GetUnknown() { return _GetRawUnknown(); }                                                   \
    IUnknown* GetControllingUnknown()                                                                     \
    {                                                                                                     \
        return this->m_pOuterUnknown ? this->m_pOuterUnknown : _GetRawUnknown();                          \
    }                                                                                                     \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject)                                         \
    {                                                                                                     \
        return CComObjectRootBase::InternalQueryInterface(static_cast<void*>(this), _GetEntries(), iid,   \
                                                          ppvObject);                                     \
    }                                                                                                     \
    static const _ATL_INTMAP_ENTRY* _GetEntries()                                                         \
    {                                                                                                     \
        static const _ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY(x) {&__uuidof(x), &_AtlInterfaceCast<_ComMapClass, x>::Cast, nullptr, 0},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&(iid), &_AtlInterfaceCast<_ComMapClass, x>::Cast, nullptr, 0},
// x reached through x2, for an interface that two bases of the class derive.
#define COM_INTERFACE_ENTRY2(x, x2) {&__uuidof(x), &_AtlInterfaceCast<_ComMapClass, x, x2>::Cast, nullptr, 0},
#define COM_INTERFACE_ENTRY2_IID(iid, x, x2) {&(iid), &_AtlInterfaceCast<_ComMapClass, x, x2>::Cast, nullptr, 0},

// A new tear-off object of class x (derived from CComTearOffObjectBase) for
// each request.
#define COM_INTERFACE_ENTRY_TEAR_OFF(iid, x)                                                 \
    {&(iid), nullptr,                                                                         \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                         \
         return AtlCreateTearOff<x>(static_cast<_ComMapClass*>(pThis), riid, ppv);            \
     },                                                                                       \
     0},

// One tear-off object of class x made on the first request and kept in the
// member punk (a CComPtr<IUnknown>) for the owner's life.
#define COM_INTERFACE_ENTRY_CACHED_TEAR_OFF(iid, x, punk)                                    \
    {&(iid), nullptr,                                                                         \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                         \
         _ComMapClass* p = static_cast<_ComMapClass*>(pThis);                                 \
         return AtlCachedTearOff<x>(p, p->punk, riid, ppv);                                   \
     },                                                                                       \
     0},

// Interface iid answered by the aggregated object whose inner IUnknown is
// the member punk.
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                             \
    {&(iid), nullptr,                                                                         \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                         \
         _ComMapClass* p = static_cast<_ComMapClass*>(pThis);                                 \
         if (p->punk == nullptr) return E_NOINTERFACE;                                        \
         return p->punk->QueryInterface(riid, ppv);                                           \
     },                                                                                       \
     0},

// The interface map of base class classname, asked after the entries above.
#define COM_INTERFACE_ENTRY_CHAIN(classname)                                                 \
    {nullptr, nullptr,                                                                        \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                         \
         classname* base = static_cast<_ComMapClass*>(pThis);                                 \
         return CComObjectRootBase::InternalQueryInterface(static_cast<void*>(base),           \
                                                           classname::_GetEntries(), riid, ppv); \
     },                                                                                       \
     0},

// The class's own QueryInterface, AddRef and Release stay abstract: the
// object wrapper (CComObject and its relatives) supplies them, and code
// inside the class calls them unambiguously.
#define END_COM_MAP()                                       \
    {nullptr, nullptr, nullptr, 0}                          \
    }                                                       \
    ;                                                       \
    return _entries;                                        \
    }                                                       \
    STDMETHOD_(ULONG, AddRef)() = 0;                        \
    STDMETHOD_(ULONG, Release)() = 0;                       \
    STDMETHOD(QueryInterface)(REFIID, void**) = 0;          \
    template <class Q>                                      \
    HRESULT QueryInterface(Q** pp)                          \
    {                                                       \
        return this->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp)); \
    }

// ---- Category map ---------------------------------------------------------------

#define BEGIN_CATEGORY_MAP(x)                             \
    static const _ATL_CATMAP_ENTRY* GetCategoryMap()      \
    {                                                     \
        static const _ATL_CATMAP_ENTRY pMap[] = {
#define IMPLEMENTED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_IMPLEMENTED, &(catid)},
#define REQUIRED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_REQUIRED, &(catid)},
#define END_CATEGORY_MAP()                \
    {_ATL_CATMAP_ENTRY_END, nullptr}      \
    }                                     \
    ;                                     \
    return pMap;                          \
    }

// ---- Object wrappers ------------------------------------------------------------

// A creatable object that locks the module while it exists.
template <class Base>
class CComObject : public Base {
public:
    using _BaseClass = Base;
    explicit CComObject(void* = nullptr) { _AtlModuleLock(); }
    ~CComObject() override
    {
        this->m_dwRef = _AtlDestroyedRef;
        this->FinalRelease();
        _AtlModuleUnlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

    // A new object with reference count 0 after FinalConstruct; null and the
    // FinalConstruct failure when it fails.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp);
};

template <class Base>
HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** pp)
{
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CComObject<Base>();
    if (p == nullptr) return E_OUTOFMEMORY;
    p->SetVoid(nullptr);
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    *pp = p;
    return hr;
}

// An object that does not lock the module.
template <class Base>
class CComObjectNoLock : public Base {
public:
    using _BaseClass = Base;
    explicit CComObjectNoLock(void* = nullptr) {}
    ~CComObjectNoLock() override
    {
        this->m_dwRef = _AtlDestroyedRef;
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
};

// A cached object (a class object kept by the module, a singleton kept by its
// factory): the first reference is the cache's and does not lock the module;
// the module is locked while anyone else holds one.
template <class Base>
class CComObjectCached : public Base {
public:
    using _BaseClass = Base;
    explicit CComObjectCached(void* = nullptr) {}
    ~CComObjectCached() override
    {
        this->m_dwRef = _AtlDestroyedRef;
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        std::scoped_lock lock(m_csCached);
        ULONG l = this->InternalAddRef();
        if (l == 2) _AtlModuleLock();
        return l;
    }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l;
        {
            std::scoped_lock lock(m_csCached);
            l = this->InternalRelease();
            if (l == 1) _AtlModuleUnlock();
        }
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }

private:
    std::mutex m_csCached;
};

// An object with static lifetime (a global): references lock the module.
template <class Base>
class CComObjectGlobal : public Base {
public:
    using _BaseClass = Base;
    explicit CComObjectGlobal(void* = nullptr) { m_hResFinalConstruct = this->FinalConstruct(); }
    ~CComObjectGlobal() override
    {
        this->m_dwRef = _AtlDestroyedRef;
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        _AtlModuleLock();
        return this->InternalAddRef();
    }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = this->InternalRelease();
        _AtlModuleUnlock();
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }
    HRESULT m_hResFinalConstruct;
};

// The object as a part of an aggregate: its IUnknown calls go to the outer
// (controlling) unknown.
template <class Base>
class CComContainedObject : public Base {
public:
    using _BaseClass = Base;
    explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->OuterQueryInterface(iid, ppvObject);
    }
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// The inner, non-delegating IUnknown of an object whose interfaces live in
// m_contained: the base of aggregated objects and cached tear-offs. Each
// subclass's destructor calls the contained FinalRelease.
template <class contained>
class CComInnerUnknown : public IUnknown,
                         public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
public:
    using _BaseClass = contained;
    explicit CComInnerUnknown(void* pv) : m_contained(pv) {}
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (iid == IID_IUnknown) {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppvObject);
    }
    CComContainedObject<contained> m_contained;
};

// An object created inside an aggregate: this is its inner, non-delegating
// IUnknown; m_contained carries the interfaces.
template <class contained>
class CComAggObject : public CComInnerUnknown<contained> {
public:
    explicit CComAggObject(void* pv) : CComInnerUnknown<contained>(pv) { _AtlModuleLock(); }
    ~CComAggObject() override
    {
        this->m_dwRef = _AtlDestroyedRef;
        this->m_contained.FinalRelease();
        _AtlModuleUnlock();
    }
    void SetVoid(void* pv) { this->m_contained.SetVoid(pv); }
    void InternalFinalConstructAddRef() { this->InternalAddRef(); }
    void InternalFinalConstructRelease() { this->InternalRelease(); }
};

// ---- Tear-offs ---------------------------------------------------------------

// Base of a tear-off class: an object that carries interfaces seldom asked
// for, made on request and answering every QueryInterface through its owner.
template <class Owner, class ThreadModel = CComObjectThreadModel>
class CComTearOffObjectBase : public CComObjectRootEx<ThreadModel> {
public:
    using _OwnerClass = Owner;
    Owner* m_pOwner = nullptr;
};

// A non-cached tear-off: holds a reference on its owner.
template <class Base>
class CComTearOffObject : public Base {
public:
    explicit CComTearOffObject(typename Base::_OwnerClass* pOwner)
    {
        this->m_pOwner = pOwner;
        pOwner->AddRef();
    }
    ~CComTearOffObject() override
    {
        this->m_dwRef = _AtlDestroyedRef;
        this->FinalRelease();
        this->m_pOwner->Release();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->m_pOwner->QueryInterface(iid, ppvObject);
    }
};

// A cached tear-off: aggregated into its owner, so its interfaces count on
// the owner; the owner's member keeps its inner IUnknown.
template <class contained>
class CComCachedTearOffObject : public CComInnerUnknown<contained> {
public:
    explicit CComCachedTearOffObject(typename contained::_OwnerClass* pOwner)
        : CComInnerUnknown<contained>(pOwner->GetControllingUnknown())
    {
        this->m_contained.m_pOwner = pOwner;
    }
    ~CComCachedTearOffObject() override
    {
        this->m_dwRef = _AtlDestroyedRef;
        this->m_contained.FinalRelease();
    }
};

template <class TearOff>
HRESULT AtlCreateTearOff(typename TearOff::_OwnerClass* pOwner, REFIID iid, void** ppv)
{
    auto* p = new (std::nothrow) CComTearOffObject<TearOff>(pOwner);
    if (p == nullptr) return E_OUTOFMEMORY;
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (SUCCEEDED(hr)) hr = p->_InternalQueryInterface(iid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
}

template <class T>
class CComPtr;

inline IUnknown** _AtlCacheSlot(IUnknown*& p) { return &p; }
inline IUnknown** _AtlCacheSlot(CComPtr<IUnknown>& p);

template <class TearOff, class Slot>
HRESULT AtlCachedTearOff(typename TearOff::_OwnerClass* pOwner, Slot& slot, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IUnknown** ppCache = _AtlCacheSlot(slot);
    HRESULT hr = S_OK;
    pOwner->Lock();
    if (*ppCache == nullptr) {
        auto* p = new (std::nothrow) CComCachedTearOffObject<TearOff>(pOwner);
        if (p == nullptr) {
            hr = E_OUTOFMEMORY;
        } else {
            p->InternalAddRef();
            hr = p->FinalConstruct();
            if (SUCCEEDED(hr)) {
                *ppCache = static_cast<IUnknown*>(p);   // keeps the reference taken above
            } else {
                delete p;
            }
        }
    }
    pOwner->Unlock();
    if (FAILED(hr)) return hr;
    return (*ppCache)->QueryInterface(iid, ppv);
}

// ---- Creators -------------------------------------------------------------------

// Makes an object of wrapper class T (CComObject<X>, CComAggObject<X> ...):
// pv is the outer unknown for aggregation. The object is deleted when
// FinalConstruct or the QueryInterface fails.
template <class T>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        T* p = new (std::nothrow) T(pv);
        if (p == nullptr) return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
        if (FAILED(hr)) delete p;
        return hr;
    }
};

// As CComCreator, but answers through the object's own map (for objects whose
// QueryInterface goes elsewhere).
template <class T>
class CComInternalCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        T* p = new (std::nothrow) T(pv);
        if (p == nullptr) return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (SUCCEEDED(hr)) hr = p->_InternalQueryInterface(riid, ppv);
        if (FAILED(hr)) delete p;
        return hr;
    }
};

// T1 without an outer unknown, T2 with one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* ppv)
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

#define DECLARE_AGGREGATABLE(x) \
public:                         \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;
#define DECLARE_NOT_AGGREGATABLE(x) \
public:                             \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_ONLY_AGGREGATABLE(x) \
public:                              \
    using _CreatorClass = CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>>;

// ---- Smart interface pointers ------------------------------------------------------

// Holds one reference on an interface pointer.
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(std::nullptr_t) {}
    CComPtr(T* lp) : p(lp)
    {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr()
    {
        if (p) p->Release();
    }
    CComPtr& operator=(T* lp)
    {
        if (lp) lp->AddRef();
        if (p) p->Release();
        p = lp;
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old) old->Release();
        }
        return *this;
    }

    operator T*() const { return p; }
    T& operator*() const { return *p; }
    T* operator->() const { return p; }
    // For out-parameters: the pointer should be empty.
    T** operator&() { return &p; }
    bool operator!() const { return p == nullptr; }
    bool operator==(T* other) const { return p == other; }

    void Release()
    {
        if (T* old = std::exchange(p, nullptr)) old->Release();
    }
    void Attach(T* lp)
    {
        if (p) p->Release();
        p = lp;
    }
    T* Detach() { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** ppT) const
    {
        if (ppT == nullptr) return E_POINTER;
        *ppT = p;
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const
    {
        if (pp == nullptr) return E_POINTER;
        *pp = nullptr;
        if (p == nullptr) return E_POINTER;
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }
    // Same object: both pointers answer the same IUnknown.
    bool IsEqualObject(IUnknown* pOther) const
    {
        if (p == nullptr || pOther == nullptr) return p == nullptr && pOther == nullptr;
        CComPtr<IUnknown> a, b;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p));
        pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p));
        return a.p == b.p;
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL)
    {
        Release();
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, __uuidof(T), reinterpret_cast<void**>(&p));
    }
    HRESULT CoCreateInstance(LPCOLESTR szProgID, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL)
    {
        CLSID clsid;
        HRESULT hr = ::CLSIDFromProgID(szProgID, &clsid);
        if (FAILED(hr)) {
            Release();
            return hr;
        }
        return CoCreateInstance(clsid, pUnkOuter, dwClsContext);
    }

    T* p = nullptr;
};

inline IUnknown** _AtlCacheSlot(CComPtr<IUnknown>& p) { return &p.p; }

// A CComPtr filled by QueryInterface from any interface pointer.
template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    CComQIPtr(std::nullptr_t) {}
    CComQIPtr(T* lp) : CComPtr<T>(lp) {}
    CComQIPtr(IUnknown* lp)
        requires(!std::is_same_v<T, IUnknown>)
    {
        if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
    CComQIPtr(const CComQIPtr& other) : CComPtr<T>(other.p) {}
    CComQIPtr& operator=(T* lp)
    {
        CComPtr<T>::operator=(lp);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other)
    {
        CComPtr<T>::operator=(other.p);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* lp)
        requires(!std::is_same_v<T, IUnknown>)
    {
        T* q = nullptr;
        if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
        this->Attach(q);
        return *this;
    }
};

// ---- Class factories -------------------------------------------------------------

// The plain class factory: each CreateInstance makes a new object with the
// class's creator (set through SetVoid). LockServer locks the module.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
        COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override
    {
        if (ppvObj == nullptr) return E_POINTER;
        *ppvObj = nullptr;
        if (m_pfnCreateInstance == nullptr) return E_UNEXPECTED;
        if (pUnkOuter != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }
    STDMETHOD(LockServer)(BOOL fLock) override
    {
        if (fLock)
            _AtlModuleLock();
        else
            _AtlModuleUnlock();
        return S_OK;
    }
    void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// A factory that hands out one object of class T to every client. The object
// is made by the first CreateInstance and lives as long as the factory; a
// FinalConstruct failure is returned and the next call tries again.
template <class T>
class CComClassFactorySingleton : public CComClassFactory {
public:
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override
    {
        if (ppvObj == nullptr) return E_POINTER;
        *ppvObj = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        {
            ObjectLock lock(this);
            if (!m_spObj) hr = CComCreator<CComObjectCached<T>>::CreateInstance(nullptr, IID_IUnknown,
                                                                            reinterpret_cast<void**>(&m_spObj.p));
        }
        if (FAILED(hr)) return hr;
        return m_spObj->QueryInterface(riid, ppvObj);
    }

    CComPtr<IUnknown> m_spObj;
};

// The class factory of a class is kept by the module: references beyond the
// module's own lock the module.
#define DECLARE_CLASSFACTORY_EX(cf) using _ClassFactoryCreatorClass = CComCreator<CComObjectCached<cf>>;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)
#define DECLARE_CLASSFACTORY_SINGLETON(obj) DECLARE_CLASSFACTORY_EX(CComClassFactorySingleton<obj>)

// ---- Registration hooks ------------------------------------------------------------

// The class's registrar script (text in the registrar's format), applied with
// the module's replaceable values.
#define DECLARE_REGISTRY_SCRIPT(script)                                        \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister)                       \
    {                                                                          \
        if (_pAtlModule == nullptr) return E_UNEXPECTED;                       \
        return _pAtlModule->UpdateRegistryFromScript(script, bRegister);       \
    }
#define DECLARE_NO_REGISTRY() \
    static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }

// ---- Coclass ----------------------------------------------------------------------

// Base of a creatable class: its CLSID, class factory and creator.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_AGGREGATABLE(T)
    using _CoClass = T;

    static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
    static LPCTSTR WINAPI GetObjectDescription() { return nullptr; }

    template <class Q>
    static HRESULT CreateInstance(IUnknown* punkOuter, Q** pp)
    {
        return T::_CreatorClass::CreateInstance(punkOuter, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
    template <class Q>
    static HRESULT CreateInstance(Q** pp)
    {
        return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
};

// ---- Object map ---------------------------------------------------------------------

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, cls)                                                                     \
    {&(clsid), &cls::UpdateRegistry, &cls::_ClassFactoryCreatorClass::CreateInstance,                \
     &cls::_CreatorClass::CreateInstance, nullptr, 0, &cls::GetObjectDescription, &cls::GetCategoryMap, \
     &cls::ObjectMain},
// A class that is registered but not creatable from outside.
#define OBJECT_ENTRY_NON_CREATEABLE(cls)                                                             \
    {&CLSID_NULL, &cls::UpdateRegistry, nullptr, nullptr, nullptr, 0, nullptr, &cls::GetCategoryMap,   \
     &cls::ObjectMain},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr} };

// ---- Registry keys --------------------------------------------------------------------

#include "platform/registry/CRegKey.h"
