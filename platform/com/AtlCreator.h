// Creators: the functions that make an object of a wrapper class, and the
// macros by which a class says whether it may be aggregated.
#pragma once

#include <new>

#include "platform/com/AtlObject.h"

// ---- Creators -------------------------------------------------------------------

// Makes an object of wrapper class T (CComObject<X>, CComAggObject<X> ...):
// pv is the outer unknown for aggregation. The interface is asked through
// QueryInterface, or with ownMap through the object's own map (for objects
// whose QueryInterface goes elsewhere). The object is deleted when
// FinalConstruct or the query fails.
template <class T, bool ownMap> HRESULT AtlCreateObject(void* pv, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    T* p = new (std::nothrow) T(pv);
    if (p == nullptr) return E_OUTOFMEMORY;
    p->SetVoid(pv);
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (SUCCEEDED(hr)) {
        if constexpr (ownMap)
            hr = p->_InternalQueryInterface(riid, ppv);
        else
            hr = p->QueryInterface(riid, ppv);
    }
    if (FAILED(hr)) delete p;
    return hr;
}

template <class T> class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        return AtlCreateObject<T, false>(pv, riid, ppv);
    }
};

template <class T> class CComInternalCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        return AtlCreateObject<T, true>(pv, riid, ppv);
    }
};

// T1 without an outer unknown, T2 with one.
template <class T1, class T2> class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

template <HRESULT hr> class CComFailCreator {
public:
    static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* ppv)
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

#define DECLARE_AGGREGATABLE(x)                                                                                        \
public:                                                                                                                \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;
#define DECLARE_NOT_AGGREGATABLE(x)                                                                                    \
public:                                                                                                                \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_ONLY_AGGREGATABLE(x)                                                                                   \
public:                                                                                                                \
    using _CreatorClass = CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>>;
