/*
 * Builds request frames and judges replies byte by byte, leaving the register part to
 * ReadHoldingRequest.
 */
#include "configurator/autoconfig/ModbusTcpFrames.h"

#include <cstring>

namespace configauto {

namespace {

constexpr BYTE kReadHolding = 3;
// 6 + 5 = 11 bytes: header, unit, function, byte count and one register.
constexpr std::size_t kDiscoveryReplyLength = kMbapHeaderLength + 5;

} // namespace

std::array<BYTE, kRequestFrameLength> BuildRequestFrame(WORD id, const ReadHoldingRequest& request)
{
    const auto body = request.Bytes();
    // For id 0x1234 the header is 12 34 00 00 00 06; the six body bytes then fill the frame
    // exactly.
    std::array<BYTE, kRequestFrameLength> frame{HIBYTE(id), LOBYTE(id), 0, 0, 0, static_cast<BYTE>(body.size())};
    std::memcpy(frame.data() + kMbapHeaderLength, body.data(), body.size());
    return frame;
}

int CheckReplyHeader(const BYTE* header, BYTE sentLow, std::size_t expectedLength, std::size_t* bodyLength)
{
    *bodyLength = 0;
    if (header[1] != sentLow) return kTransactionMismatch;
    // With 5 bytes expected, a length byte of 5 passes, while 0 counts as 256 and is too long.
    const std::size_t length = header[5] == 0 ? 256 : header[5];
    if (length > expectedLength) return kTransactionTooLong;
    *bodyLength = length;
    return kTransactionOk;
}

bool DecodeDiscoveryReply(const BYTE* datagram, std::size_t size, BYTE* unitId)
{
    // This check must come first: it keeps the reads of reply[1] and reply[2] inside the datagram.
    if (size < kDiscoveryReplyLength) return false;
    const BYTE* reply = datagram + kMbapHeaderLength;
    if (reply[1] != kReadHolding || reply[2] != 2) return false;
    WORD value = 0;
    if (ReadHoldingRequest{}.Decode(&value, reply, size - kMbapHeaderLength) != kDecodeOk || value != kControllerMark)
        return false;
    *unitId = reply[0];
    return true;
}

std::string NameFromRegisters(const WORD* values)
{
    std::string name;
    for (std::size_t i = 0; i < kNameLength; ++i) {
        // Registers 0x4643 and 0x3100 give "FC1": the low byte of the second is NUL and ends the
        // name.
        const WORD value = values[i / 2];
        const char c = static_cast<char>(i % 2 == 0 ? HIBYTE(value) : LOBYTE(value));
        if (c == '\0') break;
        name += c;
    }
    return name;
}

std::string FormatIPv4(DWORD addressNetworkOrder)
{
    BYTE bytes[4];
    // Network order puts the first octet first in memory, so this works on any host byte order.
    std::memcpy(bytes, &addressNetworkOrder, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

} // namespace configauto
