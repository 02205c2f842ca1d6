/*
 * Turns a planned address range into the bytes of a Modbus PDU and, for a write, places values
 * into those bytes. BuildPDU has to come first: it sets the unit and, for a write, the data offset
 * and the per-address flags that the later methods index by. The PDU itself stores the values:
 * RegisterAt and CoilAt decode what the setters encoded, and SplitGivenValues copies them that way
 * into smaller requests. BuildFrame wraps the PDU as it stands, so values placed afterwards are
 * not in that frame.
 */
#include "modbus_driver/scanning/CModbusRequest.h"

#include "modbus_driver/protocol/ModbusFrame.h"

namespace modbus {

BYTE CModbusRequestData::FunctionCode() const
{
    if (m_kind == kReadKind) {
        switch (m_registerType) {
        case kCoils: return kReadCoils;
        case kDiscreteInputs: return kReadDiscreteInputs;
        case kInputRegisters: return kReadInputRegisters;
        case kHoldingRegisters: return kReadHoldingRegisters;
        default: return 0;
        }
    }
    if (m_kind == kWriteKind) {
        // The quantity picks the single or multiple form here, and BuildWriteRequest picks the PDU
        // layout by the same test; the two must stay in step.
        if (m_registerType == kCoils) return m_quantity == 1 ? kWriteSingleCoil : kWriteMultipleCoils;
        if (m_registerType == kHoldingRegisters)
            return m_quantity == 1 ? kWriteSingleRegister : kWriteMultipleRegisters;
    }
    return 0;
}

CModbusRequest::CModbusRequest(DWORD kind, DWORD registerType, WORD start, WORD quantity)
    : CModbusRequestData(kind, registerType, start, quantity)
{
}

HRESULT CModbusRequest::CheckRange() const
{
    // Addresses are 1-based: the PDU's 0 to 65534 are 1 to 65535 here.
    const WORD limit = ProtocolLimit(m_kind, m_registerType);
    if (limit == 0) return m_kind == kReadKind ? E_FAIL : E_INVALIDARG;
    // The last address is start + quantity - 1: start 65535 passes with quantity 1, while quantity
    // 2 gives 65536 and is refused.
    if (m_start == 0 || m_quantity == 0 || m_quantity > limit || DWORD(m_start) + m_quantity - 1 > 0xFFFF)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CModbusRequest::BuildPDU(BYTE unit)
{
    m_unit = unit;
    if (m_kind == kReadKind) {
        MessageBuffer pdu(6);
        const HRESULT hr = BuildReadRequest(unit, pdu);
        if (FAILED(hr)) return hr;
        // Replaced only once the build has succeeded, so a refused range leaves the former PDU in
        // place.
        m_pdu = std::move(pdu);
        return BuildFrame();
    }
    if (m_kind == kWriteKind) {
        MessageBuffer pdu(7 + 2 * std::size_t(m_quantity));
        WORD dataOffset = 0;
        const HRESULT hr = BuildWriteRequest(unit, pdu, dataOffset);
        if (FAILED(hr)) return hr;
        m_pdu = std::move(pdu);
        m_dataOffset = dataOffset;
        // Rebuilding a write forgets the values placed before, in the PDU and in the flags alike.
        m_given.assign(m_quantity, false);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CModbusRequest::BuildReadRequest(BYTE unit, MessageBuffer& pdu)
{
    const HRESULT hr = CheckRange();
    if (FAILED(hr)) return hr;
    pdu.Clear();
    pdu.PutByte(unit);
    pdu.PutByte(FunctionCode());
    // Address 1 goes out as 0. CheckRange has refused 0, which would wrap to 65535 here.
    pdu.PutWord(static_cast<WORD>(m_start - 1));
    pdu.PutWord(m_quantity);
    return S_OK;
}

HRESULT CModbusRequest::BuildWriteRequest(BYTE unit, MessageBuffer& pdu, WORD& dataOffset)
{
    if (m_registerType != kCoils && m_registerType != kHoldingRegisters) return E_INVALIDARG;
    const HRESULT hr = CheckRange();
    if (FAILED(hr)) return hr;
    // Value bytes start cleared; an address whose value never arrives is
    // not sent (SplitGivenValues), and unused bits of the last coil byte
    // stay 0 as the protocol asks.
    pdu.Clear();
    pdu.PutByte(unit);
    pdu.PutByte(FunctionCode());
    pdu.PutWord(static_cast<WORD>(m_start - 1));
    // A single write has no quantity or byte count: its one value word follows unit, function code
    // and address directly, at byte 4.
    if (m_quantity == 1) {
        pdu.PutWord(0);
        dataOffset = 4;
        return S_OK;
    }
    pdu.PutWord(m_quantity);
    // Coils are packed eight to a byte, rounded up: 10 coils take (10 + 7) / 8 = 2 bytes, 10
    // registers take 20.
    const WORD byteCount = m_registerType == kCoils ? WORD((m_quantity + 7) / 8) : WORD(2 * m_quantity);
    pdu.PutByte(static_cast<BYTE>(byteCount));
    for (WORD i = 0; i < byteCount; ++i) pdu.PutByte(0);
    dataOffset = 7;
    return S_OK;
}

// Can be called again for the same PDU: Execute does so with a new transaction id for each
// exchange, replacing the earlier frame.
HRESULT CModbusRequest::BuildFrame(WORD transactionId)
{
    MessageBuffer frame(ModbusFrameLength(static_cast<DWORD>(m_pdu.Size())));
    const HRESULT hr = ModbusFrameWrap(m_pdu, frame, transactionId);
    if (FAILED(hr)) return hr;
    m_frame = std::move(frame);
    return S_OK;
}

HRESULT CModbusRequest::CheckPlacement(DWORD registerType, WORD address, WORD count, const void* values) const
{
    if (m_kind != kWriteKind || m_registerType != registerType || values == nullptr) return E_FAIL;
    // The block must fit as a whole. With start 10 and quantity 5, address 12 takes 3 values (2 +
    // 3 = 5) but not 4. Covers is asked first, so the subtraction can't go below zero.
    if (!Covers(address) || DWORD(address - m_start) + count > m_quantity) return E_FAIL;
    return S_OK;
}

HRESULT CModbusRequest::SetRegisterValues(WORD address, WORD count, const WORD* values)
{
    // Nothing to place counts as success, even with a null pointer or an address outside the
    // request.
    if (count == 0) return S_OK;
    if (FAILED(CheckPlacement(kHoldingRegisters, address, count, values))) return E_FAIL;
    const WORD offset = static_cast<WORD>(address - m_start);
    const std::size_t position = m_dataOffset + 2 * std::size_t(offset);
    if (position + 2 * std::size_t(count) > m_pdu.Size()) return E_FAIL;
    m_pdu.SetPosition(position);
    for (WORD i = 0; i < count; ++i) {
        m_pdu.PutWord(values[i]);
        m_given[offset + i] = true;
    }
    return S_OK;
}

HRESULT CModbusRequest::SetCoilValues(WORD address, WORD count, const DWORD* values)
{
    if (count == 0) return S_OK;
    if (FAILED(CheckPlacement(kCoils, address, count, values))) return E_FAIL;
    const WORD offset = static_cast<WORD>(address - m_start);
    // A single coil is sent as a whole word, 0xFF00 for on and 0 for off, not as a packed bit.
    if (m_quantity == 1) {
        m_pdu.SetPosition(m_dataOffset);
        m_pdu.PutWord(values[0] != 0 ? 0xFF00 : 0x0000);
        m_given[0] = true;
        return S_OK;
    }
    if (m_dataOffset + (std::size_t(offset) + count - 1) / 8 >= m_pdu.Size()) return E_FAIL;
    for (WORD i = 0; i < count; ++i) {
        const std::size_t bit = std::size_t(offset) + i;
        const std::size_t position = m_dataOffset + bit / 8;
        m_pdu.SetPosition(position);
        // The byte is read and written back so that its other seven coils keep their state. Offset
        // 10 lands in the second data byte, bit 2, mask 0x04.
        BYTE data = m_pdu.GetByte();
        const BYTE mask = static_cast<BYTE>(1u << (bit % 8));
        data = values[i] != 0 ? BYTE(data | mask) : BYTE(data & ~mask);
        m_pdu.SetPosition(position);
        m_pdu.PutByte(data);
        m_given[bit] = true;
    }
    return S_OK;
}

bool CModbusRequest::HasAllValues() const
{
    for (bool given : m_given)
        if (!given) return false;
    // The flags are empty for a read or before BuildPDU; that must not pass as complete.
    return !m_given.empty();
}

// Joins the two bytes high first. The address isn't checked here, so the caller must pass one
// inside the request.
WORD CModbusRequest::RegisterAt(WORD address) const
{
    const std::size_t position = m_dataOffset + 2 * std::size_t(address - m_start);
    return static_cast<WORD>(m_pdu.At(position) << 8 | m_pdu.At(position + 1));
}

bool CModbusRequest::CoilAt(WORD address) const
{
    // The single form holds 0xFF or 0 in its first value byte, so there is no bit to pick.
    if (m_quantity == 1) return m_pdu.At(m_dataOffset) != 0;
    const std::size_t bit = address - m_start;
    return (m_pdu.At(m_dataOffset + bit / 8) >> (bit % 8) & 1) != 0;
}

HRESULT CModbusRequest::SplitGivenValues(std::vector<std::unique_ptr<CModbusRequest>>& parts) const
{
    parts.clear();
    if (m_kind != kWriteKind) return E_INVALIDARG;
    // Both paths move i themselves. With start 100 and flags 1,1,0,0,1,0 the parts are 100 to 101
    // and 104 alone.
    for (std::size_t i = 0; i < m_given.size();) {
        if (!m_given[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < m_given.size() && m_given[end]) ++end;
        const WORD first = static_cast<WORD>(m_start + i);
        const WORD count = static_cast<WORD>(end - i);
        auto part = std::make_unique<CModbusRequest>(m_kind, m_registerType, first, count);
        // The part chooses its own function code and layout, so a run of one address becomes a
        // single write.
        HRESULT hr = part->BuildPDU(m_unit);
        if (SUCCEEDED(hr) && m_registerType == kHoldingRegisters) {
            std::vector<WORD> values(count);
            for (WORD k = 0; k < count; ++k) values[k] = RegisterAt(static_cast<WORD>(first + k));
            hr = part->SetRegisterValues(first, count, values.data());
        } else if (SUCCEEDED(hr)) {
            std::vector<DWORD> values(count);
            for (WORD k = 0; k < count; ++k) values[k] = CoilAt(static_cast<WORD>(first + k)) ? 1 : 0;
            hr = part->SetCoilValues(first, count, values.data());
        }
        // Parts finished before the failure stay in the vector; ExecuteAll sends none of them.
        if (FAILED(hr)) return hr;
        parts.push_back(std::move(part));
        i = end;
    }
    return S_OK;
}

} // namespace modbus
