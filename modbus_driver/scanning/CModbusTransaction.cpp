/*
 * Holds one request's outcome and takes values from it only after checking that the answer fits.
 * ProcessResponse must run first, as it unwraps the frame into the PDU that the rest reads.
 * CheckResponseHeader judges status, unit and function; LocateValues adds the size and range
 * checks. The parse methods and Answer build on LocateValues, while writes go through
 * CheckWriteResponse.
 */
#include "modbus_driver/scanning/CModbusTransaction.h"

#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "modbus_driver/protocol/ModbusFrame.h"

namespace modbus {

CModbusTransaction::CModbusTransaction(const CModbusRequestData& request, BYTE unit)
    : CModbusRequestData(request.Kind(), request.RegisterType(), request.Start(), request.Quantity()), m_unit(unit),
      m_functionCode(request.FunctionCode())
{
}

WORD CModbusTransaction::GetQuality() const
{
    switch (m_status) {
    case kStatusDone: return kQualityGood;
    case kStatusSuspended:
    case kStatusCommunicationError: return kQualityCommFailure;
    default: return kQualityBad;
    }
}

HRESULT CModbusTransaction::ProcessResponse()
{
    // The size is tested first because the PDU length is worked out from it, and a frame shorter
    // than its header has no PDU.
    if (m_frame.Size() < kMbapSize) {
        SetFramingError(kUnwrapShort);
        return 1;
    }
    DWORD status = kUnwrapOk;
    MessageBuffer pdu(ModbusPduLength(static_cast<DWORD>(m_frame.Size())));
    if (ModbusFrameUnwrap(m_frame, pdu, &status) != 0) SetFramingError(status);
    m_pdu = std::move(pdu);
    return 0;
}

WORD CModbusTransaction::WordAt(std::size_t index) const
{
    // Bytes 0x12 and 0x34 give 0x1234.
    return static_cast<WORD>(m_pdu.At(index) << 8 | m_pdu.At(index + 1));
}

HRESULT CModbusTransaction::CheckResponseHeader(FILETIME* time, WORD* quality) const
{
    *time = m_time;
    *quality = GetQuality();
    // The result 1 is not a failure code, so FAILED() does not catch it; callers must compare with
    // 0 or 1.
    if (m_status != kStatusDone) return 1;
    if (m_pdu.Size() < 2 || m_pdu.At(0) != m_unit) {
        *quality = kQualityBad;
        return 1;
    }
    const BYTE function = m_pdu.At(1);
    // An exception answer repeats the function code with its high bit set, for example 0x83 for a
    // refused 0x03.
    if ((function & kExceptionBit) != 0 || function != m_functionCode) {
        *quality = kQualityBad;
        return 1;
    }
    return 0;
}

HRESULT CModbusTransaction::LocateValues(WORD address, WORD count, std::size_t dataBytes, FILETIME* time,
                                         WORD* quality) const
{
    const HRESULT header = CheckResponseHeader(time, quality);
    if (FAILED(header)) return header;
    if (header == 1) return S_FALSE;
    if (m_kind != kReadKind || m_pdu.Size() < 3) return E_FAIL;
    const std::size_t byteCount = m_pdu.At(2);
    // Unit, function and byte count take the first 3 bytes. Ten registers need 20 data bytes, so
    // the byte count is 20 and the PDU has 23.
    if (byteCount < dataBytes || byteCount != m_pdu.Size() - 3) return E_FAIL;
    // Covers comes first, so the subtraction cannot go below zero. With start 100 and quantity 10,
    // address 108 and count 3 give 8 + 3 = 11 and fail.
    if (!Covers(address) || std::size_t(address - m_start) + count > m_quantity) return E_FAIL;
    return S_OK;
}

HRESULT CModbusTransaction::ParseRegisterResponse(WORD address, WORD count, BOOL swapBits, FILETIME* time,
                                                  WORD* quality, WORD* values) const
{
    if (count == 0) return S_OK;
    const HRESULT hr = LocateValues(address, count, 2 * std::size_t(m_quantity), time, quality);
    // S_FALSE becomes S_OK with values untouched; the bad quality tells the caller that there are
    // none.
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    RegistersAt(m_pdu.Data() + 3, address - m_start, count, swapBits, values);
    return S_OK;
}

HRESULT CModbusTransaction::ParseBitResponse(WORD address, WORD count, FILETIME* time, WORD* quality,
                                             DWORD* values) const
{
    if (count == 0) return S_OK;
    // Bits are packed eight to a byte, rounded up: 10 bits need 2 bytes.
    const HRESULT hr = LocateValues(address, count, (std::size_t(m_quantity) + 7) / 8, time, quality);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    BitsAt(m_pdu.Data() + 3, address - m_start, count, values);
    return S_OK;
}

// Checks the whole range once, so values can then be taken by index without further checks. data
// points into this transaction's PDU and is valid only as long as that stays unchanged.
CModbusAnswer CModbusTransaction::Answer(BOOL swapBits) const
{
    CModbusAnswer answer;
    answer.swapBits = swapBits;
    const bool bits = m_registerType == kCoils || m_registerType == kDiscreteInputs;
    const std::size_t dataBytes = bits ? (std::size_t(m_quantity) + 7) / 8 : 2 * std::size_t(m_quantity);
    answer.hr = m_quantity == 0 ? E_FAIL : LocateValues(m_start, m_quantity, dataBytes, &answer.time, &answer.quality);
    if (answer.hr == S_OK)
        answer.data = m_pdu.Data() + 3;
    else if (answer.hr == S_FALSE)
        answer.hr = S_OK;
    return answer;
}

void CModbusTransaction::RegistersAt(const BYTE* data, std::size_t index, WORD count, BOOL swapBits, WORD* values)
{
    // index counts registers of two bytes each, so index 4 starts at byte 8.
    const BYTE* at = data + 2 * index;
    for (WORD i = 0; i < count; ++i, at += 2) {
        const WORD word = static_cast<WORD>(at[0] << 8 | at[1]);
        values[i] = swapBits ? ReverseBits16(word) : word;
    }
}

void CModbusTransaction::BitsAt(const BYTE* data, std::size_t index, WORD count, DWORD* values)
{
    for (WORD i = 0; i < count; ++i) {
        const std::size_t bit = index + i;
        // The lowest bit of a byte comes first: bit 10 is bit 2 of byte 1.
        values[i] = (data[bit / 8] >> (bit % 8)) & 1u;
    }
}

HRESULT CModbusTransaction::CheckWriteResponse() const
{
    FILETIME time;
    WORD quality;
    if (m_kind != kWriteKind || CheckResponseHeader(&time, &quality) != 0) return E_FAIL;
    // Every write is answered with its address and its quantity or value.
    if (m_pdu.Size() != 6 || WordAt(2) != WORD(m_start - 1)) return E_FAIL;
    const WORD echoed = WordAt(4);
    // Only the multiple writes echo a quantity; for the others this word is not compared.
    if ((m_functionCode == kWriteMultipleCoils || m_functionCode == kWriteMultipleRegisters) && echoed != m_quantity)
        return E_FAIL;
    return S_OK;
}

} // namespace modbus
