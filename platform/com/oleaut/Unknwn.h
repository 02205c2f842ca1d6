// IUnknown and IClassFactory, the method-declaration macros and the
// interface-id trait behind __uuidof. Every COM interface of the system
// derives from IUnknown declared here.
#pragma once

#include <type_traits>

#include "platform/win/WinTypes.h"

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

// The interface id of an interface type: declare it with
// DECLARE_INTERFACE_IID(IFoo, IID_IFoo) right after the interface, in the
// interface's own namespace (found by argument-dependent lookup, exact type
// only, so a derived interface never answers with its base's id).
template <class T> struct IidTag {
};
#define DECLARE_INTERFACE_IID(itf, iid)                                                                                \
    [[maybe_unused]] inline constexpr const IID& VelmoraInterfaceIid(IidTag<itf>)                                      \
    {                                                                                                                  \
        return iid;                                                                                                    \
    }
template <class T> struct InterfaceId {
    static constexpr const IID& value() { return VelmoraInterfaceIid(IidTag<T>{}); }
};
// __uuidof takes an interface type: __uuidof(IOPCServer).
#define __uuidof(T) (InterfaceId<std::remove_cv_t<T>>::value())
#define IID_PPV_ARGS(pp)                                                                                               \
    InterfaceId<std::remove_cv_t<std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>>::value(),                \
        reinterpret_cast<void**>(pp)

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(InterfaceId<Q>::value(), reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
DECLARE_INTERFACE_IID(IUnknown, IID_IUnknown);

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};
using LPCLASSFACTORY = IClassFactory*;
DECLARE_INTERFACE_IID(IClassFactory, IID_IClassFactory);
