// Smart interface pointers: CComPtr holds one reference, CComQIPtr fills
// itself by QueryInterface.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/win/ComErrors.h"
#include "platform/com/ObjBase.h"
#include "platform/com/oleaut/Unknwn.h"

// ---- Smart interface pointers ------------------------------------------------------

// Holds one reference on an interface pointer.
template <class T> class CComPtr {
public:
    CComPtr() = default;
    CComPtr(std::nullptr_t) {}
    // Takes its own reference, so the caller still owns and must release the one it had; Attach is
    // the way to hand over a reference without a new count.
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
        // The new pointer is counted before the old one is released: assigning the pointer already
        // held, with a count of 1, goes 1, 2, 1 instead of reaching 0 and destroying the object.
        if (lp) lp->AddRef();
        if (p) p->Release();
        p = lp;
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != std::addressof(other)) {
            // p already holds its new value when the old object is released, so code run by that
            // Release never finds the old pointer here.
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
    // Two CComPtrs: one exact match, not the above and its reversed form.
    bool operator==(const CComPtr& other) const { return p == other.p; }

    void Release()
    {
        if (T* old = std::exchange(p, nullptr)) old->Release();
    }
    void Attach(T* lp)
    {
        // Takes over the caller's reference: lp is not counted again, and the caller must not
        // release it.
        if (p) p->Release();
        p = lp;
    }
    // The reference passes to the caller, who must release it; p is left null, so the destructor
    // does nothing.
    T* Detach() { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** ppT) const
    {
        if (ppT == nullptr) return E_POINTER;
        *ppT = p;
        // The copy carries its own reference; an empty pointer gives a null copy and still S_OK.
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q> HRESULT QueryInterface(Q** pp) const
    {
        if (pp == nullptr) return E_POINTER;
        *pp = nullptr;
        if (p == nullptr) return E_POINTER;
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }
    // Same object: both pointers answer the same IUnknown.
    bool IsEqualObject(IUnknown* pOther) const
    {
        // Two null pointers count as equal, a null and a non-null one do not.
        if (p == nullptr || pOther == nullptr) return p == nullptr && pOther == nullptr;
        CComPtr<IUnknown> a, b;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p));
        pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p));
        return a.p == b.p;
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL)
    {
        // The call below overwrites p, so a reference still held here would leak.
        Release();
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, __uuidof(T), reinterpret_cast<void**>(&p));
    }
    HRESULT CoCreateInstance(LPCOLESTR szProgID, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL)
    {
        CLSID clsid;
        HRESULT hr = ::CLSIDFromProgID(szProgID, &clsid);
        if (FAILED(hr)) {
            // An unknown ProgID also empties the pointer, as a failed creation by CLSID has
            // already released the old object.
            Release();
            return hr;
        }
        return CoCreateInstance(clsid, pUnkOuter, dwClsContext);
    }

    T* p = nullptr;
};

// A CComPtr filled by QueryInterface from any interface pointer.
template <class T, const IID* piid = &__uuidof(T)> class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    CComQIPtr(std::nullptr_t) {}
    CComQIPtr(T* lp) : CComPtr<T>(lp) {}
    // With T = IUnknown this would repeat the T* constructor, hence the constraint.
    CComQIPtr(IUnknown* lp) requires(!std::is_same_v<T, IUnknown>)
    {
        // QueryInterface returns a counted pointer, so no AddRef follows; an unsupported interface
        // leaves p null.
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
    CComQIPtr& operator=(IUnknown* lp) requires(!std::is_same_v<T, IUnknown>)
    {
        T* q = nullptr;
        if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
        // The old object is released only after the query, so lp may depend on it; a null lp or a
        // failed query empties the pointer.
        this->Attach(q);
        return *this;
    }
};
