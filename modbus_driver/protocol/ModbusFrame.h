// The MBAP header of Modbus/TCP: wrapping a PDU buffer (unit identifier,
// function code, data) into a frame and unwrapping a received frame.
#pragma once

#include "modbus_driver/protocol/MessageBuffer.h"
#include "modbus_driver/protocol/ModbusProtocol.h"

namespace modbus {

// Unwrap statuses.
inline constexpr DWORD kUnwrapOk = 0;
inline constexpr DWORD kUnwrapShort = 1;          // fewer than the 6 header bytes
inline constexpr DWORD kUnwrapLengthMismatch = 2; // length field not the bytes that follow
inline constexpr DWORD kUnwrapBadProtocol = 3;    // protocol identifier not 0

inline DWORD ModbusFrameLength(DWORD pduSize)
{
    return pduSize + kMbapSize;
}
inline DWORD ModbusPduLength(DWORD frameSize)
{
    return frameSize - kMbapSize;
}

// frame = transaction id, protocol id 0, length = PDU size, the PDU.
HRESULT ModbusFrameWrap(MessageBuffer& pdu, MessageBuffer& frame, WORD transactionId = 0);
// 0 with the PDU copied out, or 1 with *status telling why not.
HRESULT ModbusFrameUnwrap(MessageBuffer& frame, MessageBuffer& pdu, DWORD* status);
// Whether size bytes begin with a header as a device's answer begins it:
// protocol 0 and a length from 2 (unit and function code) to the largest
// frame's. False for fewer than kMbapSize bytes.
bool IsAnswerHeader(const BYTE* bytes, std::size_t size);

} // namespace modbus
