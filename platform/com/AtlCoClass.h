// What makes a class creatable from outside: class factories, the
// registration hook of a class and CComCoClass.
#pragma once

#include "platform/com/AtlComPtr.h"
#include "platform/com/AtlCreator.h"
#include "platform/com/AtlModule.h"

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
template <class T> class CComClassFactorySingleton : public CComClassFactory {
public:
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override
    {
        if (ppvObj == nullptr) return E_POINTER;
        *ppvObj = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        {
            ObjectLock lock(this);
            if (!m_spObj)
                hr = CComCreator<CComObjectCached<T>>::CreateInstance(nullptr, IID_IUnknown,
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
#define DECLARE_REGISTRY_SCRIPT(script)                                                                                \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister)                                                               \
    {                                                                                                                  \
        if (_pAtlModule == nullptr) return E_UNEXPECTED;                                                               \
        return _pAtlModule->UpdateRegistryFromScript(script, bRegister);                                               \
    }
#define DECLARE_NO_REGISTRY()                                                                                          \
    static HRESULT WINAPI UpdateRegistry(BOOL)                                                                         \
    {                                                                                                                  \
        return S_OK;                                                                                                   \
    }

// ---- Coclass ----------------------------------------------------------------------

// Base of a creatable class: its CLSID, class factory and creator.
template <class T, const CLSID* pclsid = &CLSID_NULL> class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_AGGREGATABLE(T)
    using _CoClass = T;

    static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
    static LPCTSTR WINAPI GetObjectDescription() { return nullptr; }

    template <class Q> static HRESULT CreateInstance(IUnknown* punkOuter, Q** pp)
    {
        return T::_CreatorClass::CreateInstance(punkOuter, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
    template <class Q> static HRESULT CreateInstance(Q** pp)
    {
        return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
};
