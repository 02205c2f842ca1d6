// The communication state of one device node: one transaction at a time,
// suspension after repeated time-outs, the numbering of its requests and
// the node's own thread that runs its request jobs.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

struct IModbusDeviceSettings;

DEFINE_GUID(IID_IModbusDevice, 0xC93542EA, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

// Answers of IsAvailable.
inline constexpr HRESULT kDeviceSuspended = 0;
inline constexpr HRESULT kDeviceAvailable = 1;

struct IModbusDevice : IUnknown {
    // kDeviceAvailable, or kDeviceSuspended while a suspension runs.
    STDMETHOD(IsAvailable)() PURE;
    // Feeds the suspension counter: TRUE counts a time-out, FALSE resets.
    STDMETHOD(ReportTimeout)(BOOL timedOut) PURE;
    STDMETHOD(SetDeviceSettings)(IModbusDeviceSettings* settings) PURE;
    // The transaction lock: held for the whole of one exchange.
    STDMETHOD(Lock)() PURE;
    STDMETHOD(Unlock)() PURE;
    // The transaction identifier of the next request (never 0); called with the
    // transaction lock held.
    STDMETHOD(NextTransactionId)(WORD* id) PURE;
    // Runs job(context) on the device's own thread after the jobs posted
    // before; hold is released after the run, or unrun when the device
    // goes first. E_FAIL (hold released) when the job cannot be queued.
    STDMETHOD(Post)(DWORD (*job)(void* context), void* context, IUnknown* hold) PURE;
};
DECLARE_INTERFACE_IID(IModbusDevice, IID_IModbusDevice);
