// What the DA and AE server objects share as the runtime core sees them: a
// server object connects to component 0 with its connection type while it is
// made, registers with its component manager, passes the OPC shutdown
// request to the IOPCShutdown sinks advised on its connection point, and
// unregisters and disconnects again when its last reference goes.
//
// T is the server class, ServerSet the manager's internal interface that
// keeps the server set, Server the server's internal interface.
#pragma once

#include "ServerToolkit/RuntimeLIB/core/public/COPCCommon.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcCommon.h"

template <class T, class ServerSet, class Server, DWORD kConnectionType, DWORD kServerKind>
class COPCServerObject : public CComObjectRootEx<CComMultiThreadModel>,
                         public IConnectionPointContainerImpl<T>,
                         public IConnectionPointImpl<T, &IID_IOPCShutdown>,
                         public COPCCommon,
                         public Server {
public:
    HRESULT FinalConstruct()
    {
        if (g_pServerApplication == nullptr) return E_UNEXPECTED;
        CComPtr<IOPCComponentInternal> component;
        HRESULT hr = g_pServerApplication->ConnectComponent(0, &component, kConnectionType, &m_manager);
        if (FAILED(hr)) return hr;
        m_connected = true;
        SetComponent(component);
        SetServerKind(kServerKind);
        hr = m_manager.QueryInterface(&m_serverSet);
        if (SUCCEEDED(hr)) hr = m_serverSet->RegisterServer(static_cast<Server*>(this));
        return hr;
    }

    void FinalRelease()
    {
        if (m_serverSet) m_serverSet->UnregisterServer(static_cast<Server*>(this));
        m_serverSet.Release();
        if (m_connected) g_pServerApplication->DisconnectComponent(0, Component(), kConnectionType, m_manager);
        m_manager.Release();
    }

    STDMETHOD(ShutdownRequest)(LPCWSTR reason) override
    {
        IOPCComponentInternal* component = Component();
        if (component == nullptr) return E_FAIL;
        CComPtr<IEnumConnections> connections;
        HRESULT hr = this->GetConnectionPoint()->EnumConnections(&connections);
        return FAILED(hr) ? hr : component->SendShutdownRequest(connections, reason);
    }

protected:
    // The component manager's face that keeps this server's set; null until
    // the server is made and after it went away.
    ServerSet* Manager() const { return m_serverSet; }

private:
    CComPtr<IOPCComponentManagerInternal> m_manager;
    CComPtr<ServerSet> m_serverSet;
    bool m_connected = false;
};
