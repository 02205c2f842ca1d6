// The outcome of one sent request: the received frame and its PDU, the time
// stamp taken before the exchange and a status. Checks the response against
// the request (unit, function code, sizes) before any value is taken from
// it; the exchange has matched it to its request. Owned by a transaction list; filled by one thread, then,
// once its response is processed, read by any number of threads at once: the
// checks and parses read the PDU at fixed positions and change nothing.
#pragma once

#include "modbus_driver/scanning/CModbusRequestData.h"

namespace modbus {

// Statuses.
inline constexpr DWORD kStatusDone = 0;
inline constexpr DWORD kStatusSuspended = 1;
inline constexpr DWORD kStatusCommunicationError = 2;
inline constexpr DWORD kStatusFramingError = 3;

// OPC qualities the transactions give.
inline constexpr WORD kQualityGood = 192;
inline constexpr WORD kQualityCommFailure = 24;
inline constexpr WORD kQualityBad = 0;

// What one read transaction's answer holds for every value planned in it,
// found once per poll: the data bytes after the byte count when it holds
// the values of the whole request (hr S_OK, data set), else hr S_OK with
// only time and quality (no values) or E_FAIL (no answer to the request).
struct CModbusAnswer {
    HRESULT hr = E_FAIL;
    FILETIME time{};
    WORD quality = kQualityBad;
    const BYTE* data = nullptr;
    BOOL swapBits = FALSE; // the device reverses the bits of its registers
};

class CModbusTransaction : public CModbusRequestData {
public:
    // A transaction for a request sent to unit with that function code.
    CModbusTransaction(const CModbusRequestData& request, BYTE unit);
    virtual ~CModbusTransaction() = default;

    virtual WORD GetQuality() const;

    // Unwraps the received frame (Frame()) into the PDU: 0, or 1 with a
    // framing error (short frame, inconsistent length, another protocol).
    HRESULT ProcessResponse();
    // time and quality of the transaction; 0 when the response is a regular
    // answer to the request, 1 with quality 0 for another unit, another
    // function or an exception.
    HRESULT CheckResponseHeader(FILETIME* time, WORD* quality) const;
    // Values of count registers from address on. S_OK with only time and
    // quality set when the transaction holds no values; E_FAIL when the
    // response does not cover the range.
    HRESULT ParseRegisterResponse(WORD address, WORD count, BOOL swapBits, FILETIME* time, WORD* quality,
                                  WORD* values) const;
    HRESULT ParseBitResponse(WORD address, WORD count, FILETIME* time, WORD* quality, DWORD* values) const;
    // The answer for the request's whole range.
    CModbusAnswer Answer(BOOL swapBits) const;
    // count registers or bits from the index-th on, from a read answer's
    // data bytes.
    static void RegistersAt(const BYTE* data, std::size_t index, WORD count, BOOL swapBits, WORD* values);
    static void BitsAt(const BYTE* data, std::size_t index, WORD count, DWORD* values);
    // A write: S_OK when the device confirmed it, E_FAIL otherwise.
    HRESULT CheckWriteResponse() const;

    void SetTimeStamp(const FILETIME& time) { m_time = time; }
    void SetSuspended() { m_status = kStatusSuspended; }
    void SetCommunicationError(DWORD error) { m_status = kStatusCommunicationError, m_error = error; }
    void SetFramingError(DWORD kind) { m_status = kStatusFramingError, m_error = kind; }
    DWORD Status() const { return m_status; }
    DWORD Error() const { return m_error; }
    const FILETIME& TimeStamp() const { return m_time; }

private:
    // S_OK when the response holds the values of the range (dataBytes
    // being what the whole request needs), S_FALSE when it holds none
    // (time and quality set), E_FAIL when it does not cover the range.
    HRESULT LocateValues(WORD address, WORD count, std::size_t dataBytes, FILETIME* time, WORD* quality) const;
    // The PDU's word at index, high byte first.
    WORD WordAt(std::size_t index) const;

    FILETIME m_time{};
    DWORD m_status = kStatusDone;
    DWORD m_error = 0;
    BYTE m_unit;
    BYTE m_functionCode;
};

} // namespace modbus
