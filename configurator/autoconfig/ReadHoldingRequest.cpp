/*
 * Encodes a register read and decodes its reply, telling exception replies apart first.
 */
#include "configurator/autoconfig/ReadHoldingRequest.h"

namespace configauto {

namespace {

constexpr BYTE kReadHolding = 3;
constexpr BYTE kExceptionBit = 0x80;

bool IsExceptionReply(const BYTE* reply, std::size_t replyLength)
{
    return replyLength >= 2 && (reply[1] & kExceptionBit) != 0;
}

} // namespace

std::array<BYTE, 6> ReadHoldingRequest::Bytes() const
{
    // Start 100 and count 6 for unit 1 give 01 03 00 64 00 06.
    return {unitId, kReadHolding, HIBYTE(start), LOBYTE(start), HIBYTE(count), LOBYTE(count)};
}

int ReadHoldingRequest::Decode(WORD* values, const BYTE* reply, std::size_t replyLength) const
{
    // Tested before the length, since a short exception reply would otherwise count as too short.
    if (IsExceptionReply(reply, replyLength)) return kDecodeException;
    if (values == nullptr) return kDecodeNoOutput;
    if (replyLength < ExpectedReplyLength()) return kDecodeTooShort;
    // Data starts at byte 3, high byte first: 01 03 02 00 06 gives the value 6.
    for (WORD i = 0; i < count; ++i) values[i] = MAKEWORD(reply[4 + 2 * i], reply[3 + 2 * i]);
    return kDecodeOk;
}

BYTE ModbusExceptionCode(const BYTE* reply, std::size_t replyLength)
{
    // A two-byte exception reply has no code byte and gives 0.
    return IsExceptionReply(reply, replyLength) && replyLength >= 3 ? reply[2] : 0;
}

} // namespace configauto
