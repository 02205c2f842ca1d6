// The driver's face of its configuration object: the device parameter sets
// by DeviceParameters ID.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

struct IModbusDeviceParameters;

DEFINE_GUID(IID_IModbusConfiguration, 0xC93542EF, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

struct IModbusConfiguration : IUnknown {
    // The set with a reference; E_FAIL when no set has the ID.
    STDMETHOD(FindDeviceParameters)(LONG id, IModbusDeviceParameters** set) PURE;
};
DECLARE_INTERFACE_IID(IModbusConfiguration, IID_IModbusConfiguration);
