// One Modbus read of holding registers (function 3): the six request bytes
// from the unit identifier on, and the decoding of a reply counted from its
// unit identifier on (unit, function code, byte count, register data).
// A plain value; any thread.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win/WinTypes.h"

namespace configauto {

struct ReadHoldingRequest {
    BYTE unitId = 1;
    WORD start = 0;
    WORD count = 1;

    // Unit identifier, 3, start and count, high bytes first.
    std::array<BYTE, 6> Bytes() const;
    // Unit identifier, function code, byte count and the register data.
    std::size_t ExpectedReplyLength() const { return 2u * count + 3u; }
    // Fills values with the count registers of the reply.
    int Decode(WORD* values, const BYTE* reply, std::size_t replyLength) const;
};

// Results of ReadHoldingRequest::Decode.
enum : int {
    kDecodeOk = 0,
    kDecodeException = 1,
    kDecodeNoOutput = 2,
    kDecodeTooShort = 3, // the reply holds fewer registers than asked for
};

// The exception code (third byte) of a reply whose function code has bit 7
// set, else 0.
BYTE ModbusExceptionCode(const BYTE* reply, std::size_t replyLength);

} // namespace configauto
