// The AE server's internal interfaces as far as the runtime core and its
// server objects use them: the AE component interface of the AE component
// manager and the internal interface of an AE server object.
#pragma once

#include "platform/com/Unknwn.h"

DEFINE_GUID(IID_IAEComponent, 0x5E8AE1B3, 0x090E, 0x11D3, 0xAF, 0xF2, 0x00, 0xA0, 0x24, 0x9E, 0x35, 0x2D);
DEFINE_GUID(IID_IAEServerInternal, 0x6BBBF541, 0xF633, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IAEServerInternal : IUnknown {
    // The OPC shutdown request to every advised IOPCShutdown sink; S_FALSE
    // when any failed.
    STDMETHOD(ShutdownRequest)(LPCWSTR reason) PURE;
};
DECLARE_INTERFACE_IID(IAEServerInternal, IID_IAEServerInternal);

struct IAEComponent : IUnknown {
    // The component's GetServerState, unchanged.
    STDMETHOD(GetServerState)(DWORD* state) PURE;
    // The set of AE server objects, without references, as for the DA side.
    STDMETHOD(RegisterServer)(IAEServerInternal* server) PURE;
    STDMETHOD(UnregisterServer)(IAEServerInternal* server) PURE;
};
DECLARE_INTERFACE_IID(IAEComponent, IID_IAEComponent);
