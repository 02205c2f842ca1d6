// What a planned request and the transaction made from it share: the kind,
// register type and address range, and the frame and PDU buffers.
#pragma once

#include "modbus_driver/protocol/MessageBuffer.h"
#include "modbus_driver/protocol/ModbusProtocol.h"

namespace modbus {

class CModbusRequestData {
public:
    CModbusRequestData(DWORD kind, DWORD registerType, WORD start, WORD quantity)
        : m_kind(kind), m_registerType(registerType), m_start(start), m_quantity(quantity)
    {
    }

    DWORD Kind() const { return m_kind; }
    DWORD RegisterType() const { return m_registerType; }
    WORD Start() const { return m_start; }
    WORD Quantity() const { return m_quantity; }
    bool Covers(WORD address) const { return address >= m_start && address - m_start < m_quantity; }
    // The function code a request of this kind, type and quantity carries;
    // 0 for a combination that has none.
    BYTE FunctionCode() const;

    MessageBuffer& Frame() { return m_frame; }
    MessageBuffer& Pdu() { return m_pdu; }
    const MessageBuffer& Frame() const { return m_frame; }
    const MessageBuffer& Pdu() const { return m_pdu; }

protected:
    DWORD m_kind;
    DWORD m_registerType;
    WORD m_start;    // 1-based, as configured; the PDU carries start - 1
    WORD m_quantity; // registers or bits
    MessageBuffer m_frame;
    MessageBuffer m_pdu;
};

} // namespace modbus
