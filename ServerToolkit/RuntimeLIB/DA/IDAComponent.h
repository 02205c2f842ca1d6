// The DA server's internal interfaces as far as the runtime core and its
// server objects use them: the DA component interface of the DA component
// manager and the internal interface of a DA server object.
#pragma once

#include "platform/com/Unknwn.h"

DEFINE_GUID(IID_IDAComponent, 0x5E8AE1B2, 0x090E, 0x11D3, 0xAF, 0xF2, 0x00, 0xA0, 0x24, 0x9E, 0x35, 0x2D);
DEFINE_GUID(IID_IDAServerInternal, 0x8F090661, 0x9345, 0x11D1, 0x9B, 0xFC, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IDAServerInternal : IUnknown {
    // The OPC shutdown request to every advised IOPCShutdown sink; S_FALSE
    // when any failed.
    STDMETHOD(ShutdownRequest)(LPCWSTR reason) PURE;
    // Lets go of everything the clients made on this server.
    STDMETHOD(Disconnect)() PURE;
};
DECLARE_INTERFACE_IID(IDAServerInternal, IID_IDAServerInternal);

struct IDAComponent : IUnknown {
    // The component's GetBandWidth, unchanged.
    STDMETHOD(GetBandWidth)(DWORD* bandWidth) PURE;
    // The component's GetServerState, unchanged.
    STDMETHOD(GetServerState)(DWORD* state) PURE;
    // The set of DA server objects, without references: each registers
    // while it is made and unregisters while it goes away. Unregistering
    // one that is not registered gives E_INVALIDARG.
    STDMETHOD(RegisterServer)(IDAServerInternal* server) PURE;
    STDMETHOD(UnregisterServer)(IDAServerInternal* server) PURE;
};
DECLARE_INTERFACE_IID(IDAComponent, IID_IDAComponent);
