// One planned Modbus request: builds its PDU and frame, and for a write
// takes the values that tags place into it. A write request knows which of
// its addresses received a value and sends only those (SplitGivenValues).
// Owned by its request group; used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "modbus_driver/scanning/CModbusRequestData.h"

struct IModbusDeviceSettings;
struct IModbusScanner;
struct ITcpSocket;

namespace modbus {

class CModbusTransaction;

class CModbusRequest : public CModbusRequestData {
public:
    CModbusRequest(DWORD kind, DWORD registerType, WORD start, WORD quantity);
    virtual ~CModbusRequest() = default;

    // Builds the PDU for this unit: a read also gets its frame; a write's
    // frame is built when its values are in. E_INVALIDARG for another kind,
    // a range outside the address space or above the protocol's limits.
    HRESULT BuildPDU(BYTE unit);
    virtual HRESULT BuildReadRequest(BYTE unit, MessageBuffer& pdu);
    virtual HRESULT BuildWriteRequest(BYTE unit, MessageBuffer& pdu, WORD& dataOffset);
    virtual HRESULT BuildFrame(WORD transactionId = 0);

    // Place count values from address on (E_FAIL outside the request).
    HRESULT SetRegisterValues(WORD address, WORD count, const WORD* values);
    HRESULT SetCoilValues(WORD address, WORD count, const DWORD* values);
    // A write whose every address received a value.
    bool HasAllValues() const;
    // The writes that carry only the values given: one request per run of
    // consecutive addresses with a value, in address order.
    HRESULT SplitGivenValues(std::vector<std::unique_ptr<CModbusRequest>>& parts) const;

    // One exchange with the device under its transaction lock and the
    // socket's lock. A non-negative result delivers a transaction (1 when
    // nothing was sent or not one byte received, or the answer was shorter
    // than a header); a failure delivers none. whileAnswered, when set,
    // runs once the frame is out, before the answer is waited for; the
    // device's pause counts from the send.
    using WhileAnswered = std::function<void()>;
    HRESULT Execute(IModbusScanner* scanner, IModbusDeviceSettings* device, ITcpSocket* socket,
                    std::unique_ptr<CModbusTransaction>& transaction, const WhileAnswered& whileAnswered = {});

    BYTE Unit() const { return m_unit; }

private:
    // The steps of an exchange; error receives the socket's last error.
    static HRESULT Exchange(ITcpSocket* socket, IModbusDeviceSettings* device, const MessageBuffer& frame,
                            MessageBuffer& response, WORD transactionId, DWORD* error,
                            const WhileAnswered& whileAnswered);
    static HRESULT ConnectSocket(ITcpSocket* socket, IModbusDeviceSettings* device, DWORD* readTimeoutMs);
    static HRESULT SendRequest(ITcpSocket* socket, const MessageBuffer& frame, DWORD* error);
    static HRESULT ReceiveResponse(ITcpSocket* socket, MessageBuffer& response, WORD transactionId, DWORD timeoutMs,
                                   DWORD* error);

    HRESULT CheckRange() const;
    HRESULT CheckPlacement(DWORD registerType, WORD address, WORD count, const void* values) const;
    WORD RegisterAt(WORD address) const;
    bool CoilAt(WORD address) const;

    BYTE m_unit = 0;
    WORD m_dataOffset = 0;
    std::vector<bool> m_given; // per address of a write
};

} // namespace modbus
