// The starting-address base of a device or folder that the offset data items
// of a parameterised template below it add to their offsets.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IModbusAddressBase, 0x4F1DA61B, 0x2EAD, 0x462B, 0x99, 0xB0, 0x92, 0x4C, 0x5B, 0xD6, 0xAA, 0x8E);

struct IModbusAddressBase : IUnknown {
    STDMETHOD(GetStartingAddressBase)(WORD* base) PURE;
};
DECLARE_INTERFACE_IID(IModbusAddressBase, IID_IModbusAddressBase);
