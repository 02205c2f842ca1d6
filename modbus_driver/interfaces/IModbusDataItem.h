// The Modbus addressing of a data item: register type, start address, data
// type, length, bit field and register count. Lock-free getters. An item of
// a parameterised template answers IModbusOffsetDataItem instead, whose
// start address is an offset to add to the base of the device or folder
// that uses the template.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IModbusDataItem, 0xC93542ED, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);
DEFINE_GUID(IID_IModbusOffsetDataItem, 0x0F793395, 0x4FA4, 0x48A1, 0xBC, 0xB3, 0xF8, 0xAF, 0xA2, 0xA8, 0xD2, 0x8B);

// Register types (LocationType) and data types (ModbusType).
inline constexpr LONG kLocationCoil = 0;
inline constexpr LONG kLocationDiscreteInput = 1;
inline constexpr LONG kLocationInputRegister = 3;
inline constexpr LONG kLocationHoldingRegister = 4;
inline constexpr LONG kModbusBool = 1;
inline constexpr LONG kModbusInt = 3;
inline constexpr LONG kModbusDint = 4;
inline constexpr LONG kModbusUint = 7;
inline constexpr LONG kModbusUdint = 8;
inline constexpr LONG kModbusReal = 10;
inline constexpr LONG kModbusString = 16;

struct IModbusDataItem : IUnknown {
    STDMETHOD(GetLocationType)(LONG* locationType) PURE;
    // As stored: 1-based.
    STDMETHOD(GetStartingAddress)(WORD* address) PURE;
    // Registers (bits for coils and inputs) of the whole item.
    STDMETHOD(GetRegisterCount)(WORD* count) PURE;
    STDMETHOD(GetModbusType)(LONG* modbusType) PURE;
    STDMETHOD(GetDataLength)(WORD* length) PURE;
    STDMETHOD(GetBitField)(LONG* bitField) PURE;
    STDMETHOD(GetBitNumber)(BYTE* bitNumber) PURE;
    STDMETHOD(GetBitCount)(BYTE* bitCount) PURE;
    STDMETHOD(GetRegistersPerElement)(WORD* count) PURE;
};
DECLARE_INTERFACE_IID(IModbusDataItem, IID_IModbusDataItem);

// The same operations under another identity.
struct IModbusOffsetDataItem : IModbusDataItem {};
DECLARE_INTERFACE_IID(IModbusOffsetDataItem, IID_IModbusOffsetDataItem);
