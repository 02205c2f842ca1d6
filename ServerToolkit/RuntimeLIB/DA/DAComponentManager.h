// The DA component manager: the Data Access side of the runtime. It reads
// the update-rate settings when the first DA connection starts it, keeps the
// set of DA server objects, and passes the shutdown request and the final
// disconnection to all of them.
#pragma once

#include "ServerToolkit/RuntimeLIB/DA/ComponentManagerBase.h"
#include "ServerToolkit/RuntimeLIB/DA/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/runtime/VelmoraRuntimeLib.h"
#include "platform/com/AtlCom.h"

class DAComponentManager : public ComponentManagerBase,
                           public IDAComponent,
                           public IDispatchImpl<DAComponentManager, IOPCTKDAComponentManager> {
public:
    BEGIN_COM_MAP(DAComponentManager)
        COM_INTERFACE_ENTRY(IDAComponent)
        COM_INTERFACE_ENTRY(IOPCComponentManagerInternal)
        COM_INTERFACE_ENTRY(IOPCTKDAComponentManager)
        COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(DAComponentManager)
    END_DISP_MAP()

    // IOPCComponentManagerInternal
    STDMETHOD(ShutdownServers)(LPCWSTR reason) override;
    STDMETHOD(DisconnectServers)() override;

    // IDAComponent
    STDMETHOD(GetBandWidth)(DWORD* bandWidth) override;
    STDMETHOD(GetServerState)(DWORD* state) override;
    STDMETHOD(RegisterServer)(IDAServerInternal* server) override;
    STDMETHOD(UnregisterServer)(IDAServerInternal* server) override;

    // Reads "MinUpdateRate" and "DefaultUpdateRate"; a missing value keeps
    // its default.
    HRESULT Initialize() override;

    DWORD GetMinUpdateRate();
    DWORD GetDefaultUpdateRate();

private:
    std::set<IDAServerInternal*> m_servers;   // guarded by m_lock
    DWORD m_minUpdateRate = 2;                // ms, guarded by m_lock
    DWORD m_defaultUpdateRate = 50;
};
