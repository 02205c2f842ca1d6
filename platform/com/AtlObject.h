// The object wrappers that make a COM class an object (CComObject and its
// relatives for cached, global, contained and aggregated objects) and the
// tear-off interfaces made on demand.
#pragma once

#include <new>

#include "platform/com/AtlComPtr.h"
#include "platform/com/AtlModule.h"
#include "platform/com/AtlObjectRoot.h"

// ---- Object wrappers ------------------------------------------------------------

// A creatable object that locks the module while it exists.
template <class Base> class CComObject : public Base {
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
    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

    // A new object with reference count 0 after FinalConstruct; null and the
    // FinalConstruct failure when it fails.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp);
};

template <class Base> HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** pp)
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
template <class Base> class CComObjectNoLock : public Base {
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
template <class Base> class CComObjectCached : public Base {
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
template <class Base> class CComObjectGlobal : public Base {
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
template <class Base> class CComContainedObject : public Base {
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
class CComInnerUnknown : public IUnknown, public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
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
template <class contained> class CComAggObject : public CComInnerUnknown<contained> {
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
template <class Base> class CComTearOffObject : public Base {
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
template <class contained> class CComCachedTearOffObject : public CComInnerUnknown<contained> {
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

template <class TearOff> HRESULT AtlCreateTearOff(typename TearOff::_OwnerClass* pOwner, REFIID iid, void** ppv)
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

inline IUnknown** _AtlCacheSlot(IUnknown*& p)
{
    return &p;
}
inline IUnknown** _AtlCacheSlot(CComPtr<IUnknown>& p)
{
    return &p.p;
}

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
                *ppCache = static_cast<IUnknown*>(p); // keeps the reference taken above
            } else {
                delete p;
            }
        }
    }
    pOwner->Unlock();
    if (FAILED(hr)) return hr;
    return (*ppCache)->QueryInterface(iid, ppv);
}
