// Decoding register and coil contents into item values and encoding item
// values into registers and coils, by the data item's Modbus type and
// layout. Registers are the words as on the wire (high byte first), after
// any bit reversal the device asks for. Pure functions; reentrant.
#pragma once

#include <vector>

#include "platform/com/oleaut/OleAuto.h"

namespace modbus {

// ModbusType codes.
inline constexpr DWORD kTypeBool = 1;
inline constexpr DWORD kTypeInt = 3;
inline constexpr DWORD kTypeDint = 4;
inline constexpr DWORD kTypeUint = 7;
inline constexpr DWORD kTypeUdint = 8;
inline constexpr DWORD kTypeReal = 10;
inline constexpr DWORD kTypeString = 16;

// Every tag keeps one: the flags are bytes, so the driver's tag fits a
// smaller heap block.
struct ModbusValueLayout {
    DWORD locationType = 4;
    DWORD modbusType = kTypeInt;
    WORD dataLength = 0;    // characters of a STRING
    WORD registerCount = 1; // registers (or bits) of the whole value
    BYTE bitNumber = 0;
    BYTE bitCount = 0;
    bool bitField = false;
    bool wordSwap = false; // the lower address holds the high half
    bool vector = false;
    LONG vectorLowerBound = 0;
    DWORD vectorNumElements = 0;
};

// The 32-bit value of two registers, low is at the lower address.
DWORD CombineRegisters(WORD low, WORD high, BOOL wordSwap);
void SplitRegisters(DWORD value, BOOL wordSwap, WORD* first, WORD* second);

// registers holds layout.registerCount words. value is cleared first.
HRESULT DecodeRegisterValue(const ModbusValueLayout& layout, const WORD* registers, VARIANT* value);
// registers receives layout.registerCount words.
HRESULT EncodeRegisterValue(const ModbusValueLayout& layout, const VARIANT& value, std::vector<WORD>& registers);
// Coils and discrete inputs: bits holds layout.registerCount values 0 or 1.
HRESULT DecodeBitValue(const ModbusValueLayout& layout, const DWORD* bits, VARIANT* value);
HRESULT EncodeBitValue(const ModbusValueLayout& layout, const VARIANT& value, std::vector<DWORD>& bits);

} // namespace modbus
