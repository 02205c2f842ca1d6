// The internal face of an event subscription, through which the AE component
// manager hands it events and the event server manages it.
#pragma once

#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventRecord.h"

DEFINE_GUID(IID_IAEEventSubscription, 0x826FC311, 0xF31D, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IAEServerInternal;
struct IOPCComponentInternal;

struct IAEEventSubscription : IUnknown {
    STDMETHOD(GetActive)(BOOL* active) PURE;
    STDMETHOD(GetBufferTime)(DWORD* bufferTimeMs) PURE;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(GetMaxSize)(DWORD* maxSize) PURE;
    // Event intake; S_FALSE while inactive.
    STDMETHOD(OnNewEvents)(IAEEventRecord* record) PURE;
    STDMETHOD(SetActive)(BOOL active) PURE;
    STDMETHOD(SetBufferTime)(DWORD bufferTimeMs) PURE;
    STDMETHOD(SetClientHandle)(OPCHANDLE handle) PURE;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
    STDMETHOD(SetServer)(IAEServerInternal* server) PURE;
    STDMETHOD(SetMaxSize)(DWORD maxSize) PURE;
    // The server with a new reference; may be null.
    STDMETHOD(GetServer)(IAEServerInternal** server) PURE;
    // A reference unless the subscription is being torn down (S_OK), else
    // S_FALSE and none.
    STDMETHOD(AddRefIfAlive)() PURE;
};
DECLARE_INTERFACE_IID(IAEEventSubscription, IID_IAEEventSubscription);
