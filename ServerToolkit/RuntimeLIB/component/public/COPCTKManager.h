// The administrator object (class VelmoraRuntimeManager): one object for all
// clients, made by a singleton class factory. Through IOPCTKManager an
// administration client reaches the component's IOPCTKComponentManager and
// the two component managers, and can hold DA and AE connections open so
// that the runtime runs without OPC clients.
//
// Threads: any. m_lock serialises the hold changes; the held pointers and
// values are read and written only under it.
#pragma once

#include <mutex>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"

class COPCTKManager : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<COPCTKManager, &CLSID_VelmoraRuntimeManager>,
                      public IDispatchImpl<COPCTKManager, IOPCTKManager> {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_VELMORAMANAGER)
    DECLARE_CLASSFACTORY_SINGLETON(COPCTKManager)
    DECLARE_NOT_AGGREGATABLE(COPCTKManager)

    BEGIN_COM_MAP(COPCTKManager)
    COM_INTERFACE_ENTRY(IOPCTKManager)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(COPCTKManager)
    DISP_METHOD(u"GetComponentManager", 1, &COPCTKManager::DispGetComponentManager, u"ComponentManager")
    DISP_PROPGET(u"HoldDA", 2, &COPCTKManager::get_HoldDA)
    DISP_PROPPUT(u"HoldDA", 2, &COPCTKManager::put_HoldDA)
    DISP_PROPGET(u"HoldAE", 3, &COPCTKManager::get_HoldAE)
    DISP_PROPPUT(u"HoldAE", 3, &COPCTKManager::put_HoldAE)
    DISP_METHOD(u"GetDAComponentManager", 4, &COPCTKManager::DispGetDAComponentManager, u"DAComponentManager")
    DISP_METHOD(u"GetAEComponentManager", 5, &COPCTKManager::DispGetAEComponentManager, u"AEComponentManager")
    END_DISP_MAP()

    // Lets go of the holds still set, so that the runtime stops.
    void FinalRelease();

    // IOPCTKManager
    STDMETHOD(GetComponentManager)(IOPCTKComponentManager** ComponentManager) override;
    STDMETHOD(get_HoldDA)(LONG* pVal) override;
    STDMETHOD(put_HoldDA)(LONG newVal) override;
    STDMETHOD(get_HoldAE)(LONG* pVal) override;
    STDMETHOD(put_HoldAE)(LONG newVal) override;
    STDMETHOD(GetDAComponentManager)(IOPCTKDAComponentManager** DAComponentManager) override;
    STDMETHOD(GetAEComponentManager)(IOPCTKAEComponentManager** AEComponentManager) override;

private:
    // One hold: the value as last set and, while nonzero, the connection.
    struct CHold {
        LONG value = 0;
        CComPtr<IOPCComponentInternal> component;
        CComPtr<IOPCComponentManagerInternal> manager;
    };

    HRESULT GetHold(const CHold& hold, LONG* pVal);
    HRESULT PutHold(CHold& hold, DWORD type, LONG newVal);
    HRESULT GetManagerFace(DWORD type, REFIID iid, void** face);
    // Automation forms of the methods with an interface out-parameter.
    HRESULT DispGetComponentManager(IDispatch** manager);
    HRESULT DispGetDAComponentManager(IDispatch** manager);
    HRESULT DispGetAEComponentManager(IDispatch** manager);

    std::mutex m_lock;
    CHold m_holdDA;
    CHold m_holdAE;
};
