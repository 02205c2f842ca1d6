// The scanner interface, as far as the component starts, stops and queries
// it.
#pragma once

#include "platform/com/Unknwn.h"

struct IOPCComponentInternal;
struct IOPCTKConfiguration;

DEFINE_GUID(IID_IOPCTKScanner, 0x8F090663, 0x9345, 0x11D1, 0x9B, 0xFC, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKScanner : IUnknown {
    STDMETHOD(Start)() PURE;
    STDMETHOD(Stop)() PURE;
    // Attaches the component; null detaches.
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) PURE;
    // Tag counts for the performance counters.
    STDMETHOD(GetDormantTagCount)(LONG* count) PURE;
    STDMETHOD(GetRequestedTagCount)(LONG* count) PURE;
    STDMETHOD(GetExpiredTagCount)(LONG* count) PURE;
    STDMETHOD(GetGoodTagCount)(LONG* count) PURE;
    STDMETHOD(GetBadTagCount)(LONG* count) PURE;
    STDMETHOD(GetBackgroundExpiredTagCount)(LONG* count) PURE;
    STDMETHOD(GetTagCount)(LONG* count) PURE;
    STDMETHOD(GetForegroundTagCount)(LONG* count) PURE;
    STDMETHOD(GetBackgroundTagCount)(LONG* count) PURE;
    STDMETHOD(GetBackgroundOnlyTagCount)(LONG* count) PURE;
    STDMETHOD(GetForegroundOnlyTagCount)(LONG* count) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKScanner, IID_IOPCTKScanner);
