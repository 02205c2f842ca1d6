// The Modbus/TCP frames of controller discovery and the station-name read:
// a request behind its MBAP header (transaction identifier, protocol 0,
// length), the check of a reply's header, and the decoding of the answers
// whose bytes come from the network. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "configurator/autoconfig/ReadHoldingRequest.h"
#include "platform/win/WinTypes.h"

namespace configauto {

inline constexpr std::size_t kMbapHeaderLength = 6;
inline constexpr std::size_t kRequestFrameLength = 12;
// Register 0 of a controller holds this value.
inline constexpr WORD kControllerMark = 6;
// The station name: six registers from 100 on, two characters each.
inline constexpr WORD kNameRegister = 100;
inline constexpr WORD kNameRegisterCount = 6;
inline constexpr std::size_t kNameLength = 12;

// Results of a transaction; 0 is success.
enum : int {
    kTransactionOk = 0,
    kTransactionTimeout = 5,
    kTransactionSendFailed = 6,
    kTransactionIncomplete = 7, // the reply's header or body did not arrive whole
    kTransactionMismatch = 8,   // transaction identifier low byte differs
    kTransactionTooLong = 9,    // body longer than the expected reply
};

// The 12 bytes that carry request under transaction identifier id.
std::array<BYTE, kRequestFrameLength> BuildRequestFrame(WORD id, const ReadHoldingRequest& request);

// Checks a reply's six header bytes against the request sent with
// transaction low byte sentLow: kTransactionOk with the body length (the
// length field's low byte, 0 standing for 256), kTransactionMismatch or
// kTransactionTooLong (when the body would be longer than expectedLength).
int CheckReplyHeader(const BYTE* header, BYTE sentLow, std::size_t expectedLength, std::size_t* bodyLength);

// Judges one datagram received after the discovery request: true (and the
// unit identifier) only for a whole reply of function 3 with byte count 2
// and register value kControllerMark; short, foreign and exception replies
// are false.
bool DecodeDiscoveryReply(const BYTE* datagram, std::size_t size, BYTE* unitId);

// The station name in the six name registers: their bytes, high byte first,
// up to the first NUL, at most kNameLength characters.
std::string NameFromRegisters(const WORD* values);

// "a.b.c.d" of an address in network byte order.
std::string FormatIPv4(DWORD addressNetworkOrder);

} // namespace configauto
