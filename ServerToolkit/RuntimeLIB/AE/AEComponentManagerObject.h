// The AE component manager: the Alarms and Events side of the runtime. It
// keeps the set of AE server objects and passes the shutdown request and the
// final disconnection to all of them.
#pragma once

#include "ServerToolkit/RuntimeLIB/AE/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/DA/ComponentManagerBase.h"
#include "ServerToolkit/RuntimeLIB/runtime/VelmoraRuntimeLib.h"
#include "platform/com/AtlCom.h"

class AEComponentManagerObject : public ComponentManagerBase,
                                 public IAEComponent,
                                 public IDispatchImpl<AEComponentManagerObject, IOPCTKAEComponentManager> {
public:
    BEGIN_COM_MAP(AEComponentManagerObject)
        COM_INTERFACE_ENTRY(IAEComponent)
        COM_INTERFACE_ENTRY(IOPCComponentManagerInternal)
        COM_INTERFACE_ENTRY(IOPCTKAEComponentManager)
        COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(AEComponentManagerObject)
    END_DISP_MAP()

    // IOPCComponentManagerInternal
    STDMETHOD(ShutdownServers)(LPCWSTR reason) override;
    STDMETHOD(DisconnectServers)() override;

    // IAEComponent
    STDMETHOD(GetServerState)(DWORD* state) override;
    STDMETHOD(RegisterServer)(IAEServerInternal* server) override;
    STDMETHOD(UnregisterServer)(IAEServerInternal* server) override;

private:
    std::set<IAEServerInternal*> m_servers;   // guarded by m_lock
};
