/*
 * Puts the six-byte header before a PDU, checks and strips it from a received frame, and tests
 * whether raw bytes can start an answer.
 */
#include "modbus_driver/protocol/ModbusFrame.h"

#include "platform/win/WinTypes.h"

namespace modbus {

HRESULT ModbusFrameWrap(MessageBuffer& pdu, MessageBuffer& frame, WORD transactionId)
{
    // AppendFrom copies from the current position, which after building stands at the end.
    pdu.Rewind();
    frame.Clear();
    frame.PutWord(transactionId);
    frame.PutWord(0);
    // A register read request has 6 bytes with its unit identifier, so the field is 6 and the
    // frame 12 bytes.
    frame.PutWord(static_cast<WORD>(pdu.Size()));
    frame.AppendFrom(pdu, pdu.Size());
    return S_OK;
}

HRESULT ModbusFrameUnwrap(MessageBuffer& frame, MessageBuffer& pdu, DWORD* status)
{
    frame.Rewind();
    pdu.Clear();
    *status = kUnwrapOk;
    if (frame.Size() < kMbapSize) {
        *status = kUnwrapShort;
        return 1;
    }
    // Skips the transaction identifier, which is not checked here.
    frame.GetWord();
    const WORD protocol = frame.GetWord();
    const WORD length = frame.GetWord();
    if (protocol != 0) {
        *status = kUnwrapBadProtocol;
        return 1;
    }
    if (length != frame.Size() - kMbapSize) {
        *status = kUnwrapLengthMismatch;
        return 1;
    }
    pdu.AppendFrom(frame, length);
    pdu.Rewind();
    return 0;
}

bool IsAnswerHeader(const BYTE* bytes, std::size_t size)
{
    if (size < kMbapSize) return false;
    const WORD length = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    return bytes[2] == 0 && bytes[3] == 0 && length >= 2 && length <= kMaxMbapLength;
}

} // namespace modbus
