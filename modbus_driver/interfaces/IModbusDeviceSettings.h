// What the communication layer reads of a device node: its address, port,
// unit, time-outs, suspension parameters, merge gaps and the read and write
// limits of its device type. Lock-free getters, callable from any thread.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IModbusDeviceSettings, 0xC93542F1, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

struct IModbusDeviceSettings : IUnknown {
    STDMETHOD(GetUnitAddress)(BYTE* unit) PURE;
    // Register types 0 coils, 1 discrete inputs, 3 input registers, 4
    // holding registers: the most one request may read and the largest gap
    // bridged when reads are merged; E_INVALIDARG (outputs untouched) for
    // any other type.
    STDMETHOD(GetReadLimits)(LONG registerType, WORD* maximum, WORD* mergeGap) PURE;
    // Register types 0 and 4: the most one request may write; the gap is
    // always 0. E_INVALIDARG for any other type.
    STDMETHOD(GetWriteLimits)(LONG registerType, WORD* maximum, WORD* gap) PURE;
    STDMETHOD(GetReadTimeout)(DWORD* ms) PURE;
    STDMETHOD(GetWriteTimeout)(DWORD* ms) PURE;
    STDMETHOD(GetWordSwap)(LONG* wordSwap) PURE;
    STDMETHOD(GetSwapBits)(LONG* swapBits) PURE;
    STDMETHOD(GetTimeoutsToSuspend)(DWORD* count) PURE;
    STDMETHOD(GetSuspendPeriod)(DWORD* ms) PURE;
    // A task-allocator copy of the dotted address text.
    STDMETHOD(GetIPAddress)(LPWSTR* address) PURE;
    STDMETHOD(GetTCPPort)(WORD* port) PURE;
    STDMETHOD(GetSuspendPeriodBeforeRead)(DWORD* ms) PURE;
};
DECLARE_INTERFACE_IID(IModbusDeviceSettings, IID_IModbusDeviceSettings);
