// The driver's faces of its read and write operations, through which a
// Modbus tag registers its registers or coils while the operation prepares,
// takes its values after a read and places its values before a write.
// Called by the operation's own thread under the operation's lock.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

struct IModbusDeviceSettings;

DEFINE_GUID(IID_IModbusReadOperation, 0xC93542EB, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);
DEFINE_GUID(IID_IModbusWriteOperation, 0xC93542EC, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);
DEFINE_GUID(IID_IModbusTag, 0xC93542EE, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

struct IModbusReadOperation : IUnknown {
    // Each Add... needs start, start + 1, ..., start + count - 1 (1-based);
    // E_INVALIDARG for a range beyond 65535 or at 0.
    STDMETHOD(AddDiscreteInputs)(IModbusDeviceSettings* device, WORD start, WORD count) PURE;
    STDMETHOD(AddInputRegisters)(IModbusDeviceSettings* device, WORD start, WORD count) PURE;
    // count registers from address on, as received (bit-reversed when the
    // device swaps bits), with the worst quality and the latest time of the
    // transactions they came from; E_FAIL when an address was not read.
    STDMETHOD(GetRegisterValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, FILETIME* time, WORD* quality,
     WORD* values) PURE;
    // The same for coils and discrete inputs: values 0 or 1.
    STDMETHOD(GetBitValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, FILETIME* time, WORD* quality,
     DWORD* values) PURE;
    STDMETHOD(AddCoils)(IModbusDeviceSettings* device, WORD start, WORD count) PURE;
    STDMETHOD(AddHoldingRegisters)(IModbusDeviceSettings* device, WORD start, WORD count) PURE;
};
DECLARE_INTERFACE_IID(IModbusReadOperation, IID_IModbusReadOperation);

struct IModbusWriteOperation : IUnknown {
    STDMETHOD(AddCoils)(IModbusDeviceSettings* device, WORD start, WORD count) PURE;
    STDMETHOD(AddHoldingRegisters)(IModbusDeviceSettings* device, WORD start, WORD count) PURE;
    // Places count values from address on into the planned writes (bit-
    // reversed when the device swaps bits); E_FAIL when an address is in no
    // planned write.
    STDMETHOD(SetRegisterValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, const WORD* values) PURE;
    // Coil values: 0 off, anything else on.
    STDMETHOD(SetCoilValues)
    (IModbusDeviceSettings* device, DWORD registerType, WORD address, WORD count, const DWORD* values) PURE;
};
DECLARE_INTERFACE_IID(IModbusWriteOperation, IID_IModbusWriteOperation);

// Marks the driver's tags.
struct IModbusTag : IUnknown {};
DECLARE_INTERFACE_IID(IModbusTag, IID_IModbusTag);
