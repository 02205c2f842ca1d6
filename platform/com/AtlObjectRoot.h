// The root of every COM class (reference count, object lock, the walk of
// the interface map) and the macros that write a class's interface and
// category maps.
//
// The interface map is a table of entries that each know how to reach their
// interface from the class: simple entries cast with static_cast through the
// class's bases, the others (tear-offs, aggregates, chains) call a function.
#pragma once

#include "platform/com/AtlThreadModel.h"
#include "platform/com/ObjBase.h"
#include "platform/com/oleaut/Unknwn.h"

// ---- Interface and category map records ------------------------------------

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
template <class T, class I, class Via = I> struct _AtlInterfaceCast {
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
    HRESULT OuterQueryInterface(REFIID iid, void** ppvObject)
    {
        return m_pOuterUnknown->QueryInterface(iid, ppvObject);
    }

    LONG m_dwRef = 0;
    IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel> class CComObjectRootEx;

// Holds the object's lock for a scope: ObjectLock lock(this);
template <class ThreadModel> class CComObjectLockT {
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
template <class ThreadModel> class CComObjectRootEx : public CComObjectRootBase {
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
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                                                                              \
    void InternalFinalConstructAddRef()                                                                                \
    {                                                                                                                  \
        this->InternalAddRef();                                                                                        \
    }                                                                                                                  \
    void InternalFinalConstructRelease()                                                                               \
    {                                                                                                                  \
        this->InternalRelease();                                                                                       \
    }

#define DECLARE_GET_CONTROLLING_UNKNOWN()

#define BEGIN_COM_MAP(x)                                                                                               \
public:                                                                                                                \
    using _ComMapClass = x;                                                                                            \
    IUnknown* _GetRawUnknown()                                                                                         \
    {                                                                                                                  \
        return _GetEntries()[0].pCast(static_cast<void*>(this), nullptr);                                              \
    }                                                                                                                  \
    IUnknown* GetUnknown()                                                                                             \
    {                                                                                                                  \
        return _GetRawUnknown();                                                                                       \
    }                                                                                                                  \
    IUnknown* GetControllingUnknown()                                                                                  \
    {                                                                                                                  \
        return this->m_pOuterUnknown ? this->m_pOuterUnknown : _GetRawUnknown();                                       \
    }                                                                                                                  \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject)                                                      \
    {                                                                                                                  \
        return CComObjectRootBase::InternalQueryInterface(static_cast<void*>(this), _GetEntries(), iid, ppvObject);    \
    }                                                                                                                  \
    static const _ATL_INTMAP_ENTRY* _GetEntries()                                                                      \
    {                                                                                                                  \
        static const _ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY(x) {&__uuidof(x), &_AtlInterfaceCast<_ComMapClass, x>::Cast, nullptr, 0},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&(iid), &_AtlInterfaceCast<_ComMapClass, x>::Cast, nullptr, 0},
// x reached through x2, for an interface that two bases of the class derive.
#define COM_INTERFACE_ENTRY2(x, x2) {&__uuidof(x), &_AtlInterfaceCast<_ComMapClass, x, x2>::Cast, nullptr, 0},
#define COM_INTERFACE_ENTRY2_IID(iid, x, x2) {&(iid), &_AtlInterfaceCast<_ComMapClass, x, x2>::Cast, nullptr, 0},

// A new tear-off object of class x (derived from CComTearOffObjectBase) for
// each request.
#define COM_INTERFACE_ENTRY_TEAR_OFF(iid, x)                                                                           \
    {&(iid), nullptr,                                                                                                  \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                                                  \
         return AtlCreateTearOff<x>(static_cast<_ComMapClass*>(pThis), riid, ppv);                                     \
     },                                                                                                                \
     0},

// One tear-off object of class x made on the first request and kept in the
// member punk (a CComPtr<IUnknown>) for the owner's life.
#define COM_INTERFACE_ENTRY_CACHED_TEAR_OFF(iid, x, punk)                                                              \
    {&(iid), nullptr,                                                                                                  \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                                                  \
         _ComMapClass* p = static_cast<_ComMapClass*>(pThis);                                                          \
         return AtlCachedTearOff<x>(p, p->punk, riid, ppv);                                                            \
     },                                                                                                                \
     0},

// Interface iid answered by the aggregated object whose inner IUnknown is
// the member punk.
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                                                       \
    {&(iid), nullptr,                                                                                                  \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                                                  \
         _ComMapClass* p = static_cast<_ComMapClass*>(pThis);                                                          \
         if (p->punk == nullptr) return E_NOINTERFACE;                                                                 \
         return p->punk->QueryInterface(riid, ppv);                                                                    \
     },                                                                                                                \
     0},

// The interface map of base class classname, asked after the entries above.
#define COM_INTERFACE_ENTRY_CHAIN(classname)                                                                           \
    {nullptr, nullptr,                                                                                                 \
     [](void* pThis, REFIID riid, void** ppv, DWORD_PTR) -> HRESULT {                                                  \
         classname* base = static_cast<_ComMapClass*>(pThis);                                                          \
         return CComObjectRootBase::InternalQueryInterface(static_cast<void*>(base), classname::_GetEntries(), riid,   \
                                                           ppv);                                                       \
     },                                                                                                                \
     0},

// The class's own QueryInterface, AddRef and Release stay abstract: the
// object wrapper (CComObject and its relatives) supplies them, and code
// inside the class calls them unambiguously.
#define END_COM_MAP()                                                                                                  \
    {                                                                                                                  \
        nullptr, nullptr, nullptr, 0                                                                                   \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return _entries;                                                                                                   \
    }                                                                                                                  \
    STDMETHOD_(ULONG, AddRef)() override = 0;                                                                          \
    STDMETHOD_(ULONG, Release)() override = 0;                                                                         \
    STDMETHOD(QueryInterface)(REFIID, void**) override = 0;                                                            \
    template <class Q> HRESULT QueryInterface(Q** pp)                                                                  \
    {                                                                                                                  \
        return this->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));                                        \
    }

// ---- Category map ---------------------------------------------------------------

#define BEGIN_CATEGORY_MAP(x)                                                                                          \
    static const _ATL_CATMAP_ENTRY* GetCategoryMap()                                                                   \
    {                                                                                                                  \
        static const _ATL_CATMAP_ENTRY pMap[] = {
#define IMPLEMENTED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_IMPLEMENTED, &(catid)},
#define REQUIRED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_REQUIRED, &(catid)},
#define END_CATEGORY_MAP()                                                                                             \
    {                                                                                                                  \
        _ATL_CATMAP_ENTRY_END, nullptr                                                                                 \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return pMap;                                                                                                       \
    }
