// The contract of the DA and AE component managers as the component uses
// it: started with the first connection of their type, stopped with the
// last, handed the component and each new configuration, and asked to pass
// the shutdown request to their server objects and to disconnect them.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

struct IOPCComponentInternal;
struct IOPCTKConfiguration;

DEFINE_GUID(IID_IOPCComponentManagerInternal, 0x5B606E11, 0x13DF, 0x11D5, 0xB0, 0xE5, 0x00, 0x90, 0x27, 0x24, 0x2C,
            0x59);

struct IOPCComponentManagerInternal : IUnknown {
    STDMETHOD(Start)() PURE;
    STDMETHOD(Stop)() PURE;
    // The component, not counted: it owns the manager.
    STDMETHOD(SetSettings)(IOPCComponentInternal* component) PURE;
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) PURE;
    // The OPC shutdown request to every client of the manager's server
    // objects; S_FALSE when any failed.
    STDMETHOD(ShutdownServers)(LPCWSTR reason) PURE;
    // Cuts every server object of the manager from its clients; S_FALSE
    // when any failed.
    STDMETHOD(DisconnectServers)() PURE;
};
DECLARE_INTERFACE_IID(IOPCComponentManagerInternal, IID_IOPCComponentManagerInternal);
