// Codes and limits of the Modbus/TCP client protocol as the driver uses it.
#pragma once

#include "platform/win/WinTypes.h"

namespace modbus {

// Register types: the data items' LocationType.
inline constexpr DWORD kCoils = 0;
inline constexpr DWORD kDiscreteInputs = 1;
inline constexpr DWORD kInputRegisters = 3;
inline constexpr DWORD kHoldingRegisters = 4;

// Operation kinds.
inline constexpr DWORD kReadKind = 0;
inline constexpr DWORD kWriteKind = 1;

// Function codes.
inline constexpr BYTE kReadCoils = 1;
inline constexpr BYTE kReadDiscreteInputs = 2;
inline constexpr BYTE kReadHoldingRegisters = 3;
inline constexpr BYTE kReadInputRegisters = 4;
inline constexpr BYTE kWriteSingleCoil = 5;
inline constexpr BYTE kWriteSingleRegister = 6;
inline constexpr BYTE kWriteMultipleCoils = 15;
inline constexpr BYTE kWriteMultipleRegisters = 16;
inline constexpr BYTE kExceptionBit = 0x80;

// The most one request may carry, whatever a device's limits say.
inline constexpr WORD kMaxReadBits = 2000;
inline constexpr WORD kMaxReadRegisters = 125;
inline constexpr WORD kMaxWriteBits = 1968;
inline constexpr WORD kMaxWriteRegisters = 123;

// MBAP header: transaction id, protocol id, length; the length counts the
// unit identifier and the PDU, at most 254 bytes.
inline constexpr DWORD kMbapSize = 6;
inline constexpr WORD kMaxMbapLength = 254;
inline constexpr DWORD kReceiveBufferSize = 261;

// The protocol's limit of one request for a register type and kind; 0 for a
// type the kind does not serve.
WORD ProtocolLimit(DWORD kind, DWORD registerType);

} // namespace modbus
