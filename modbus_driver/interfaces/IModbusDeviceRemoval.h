// Whether a device node has left the configuration (a reload deleted or
// replaced it). The Modbus scanner makes no socket and no device state for
// a node that has, so that a tag or plan still holding it reaches nothing.
// Lock-free, callable from any thread.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IModbusDeviceRemoval, 0xEE918021, 0xE4EE, 0x4126, 0xA7, 0x45, 0xD8, 0x31, 0x66, 0x37, 0xD5, 0x02);

struct IModbusDeviceRemoval : IUnknown {
    // S_OK once the node has left, S_FALSE while it is in the configuration.
    STDMETHOD(IsRemoved)() PURE;
};
DECLARE_INTERFACE_IID(IModbusDeviceRemoval, IID_IModbusDeviceRemoval);
