/*
 * Gives the largest count a Modbus request may carry, and moves bytes through a buffer whose reads
 * and writes share one position. A buffer just filled must therefore be rewound before it is read.
 */
#include "modbus_driver/protocol/MessageBuffer.h"

#include "modbus_driver/protocol/ModbusProtocol.h"

namespace modbus {

WORD ProtocolLimit(DWORD kind, DWORD registerType)
{
    const bool bits = registerType == kCoils || registerType == kDiscreteInputs;
    const bool registers = registerType == kInputRegisters || registerType == kHoldingRegisters;
    if (kind == kReadKind) return bits ? kMaxReadBits : registers ? kMaxReadRegisters : 0;
    if (kind == kWriteKind)
        return registerType == kCoils ? kMaxWriteBits : registerType == kHoldingRegisters ? kMaxWriteRegisters : 0;
    // 0 means the combination is not possible, such as writing discrete inputs.
    return 0;
}

MessageBuffer::MessageBuffer(std::size_t capacity, bool highByteFirst) : m_highByteFirst(highByteFirst)
{
    m_bytes.reserve(capacity);
}

BYTE MessageBuffer::GetByte()
{
    if (m_position >= m_bytes.size()) return 0;
    return m_bytes[m_position++];
}

WORD MessageBuffer::GetWord()
{
    // With a single byte 0x12 left, the missing one reads as 0, giving 0x1200 when the high byte
    // comes first.
    const BYTE first = GetByte();
    const BYTE second = GetByte();
    return m_highByteFirst ? static_cast<WORD>(first << 8 | second) : static_cast<WORD>(second << 8 | first);
}

void MessageBuffer::PutByte(BYTE value)
{
    // Inside the existing data a byte is overwritten, so moving the position back allows patching.
    if (m_position < m_bytes.size())
        m_bytes[m_position] = value;
    else
        m_bytes.push_back(value);
    ++m_position;
}

void MessageBuffer::PutWord(WORD value)
{
    const BYTE high = static_cast<BYTE>(value >> 8);
    const BYTE low = static_cast<BYTE>(value & 0xFF);
    PutByte(m_highByteFirst ? high : low);
    PutByte(m_highByteFirst ? low : high);
}

void MessageBuffer::Clear()
{
    m_bytes.clear();
    m_position = 0;
}

void MessageBuffer::AppendFrom(MessageBuffer& source, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) PutByte(source.GetByte());
}

void MessageBuffer::Append(const BYTE* data, std::size_t n)
{
    // Leaves the position alone, so appended bytes can be read from where it stood.
    m_bytes.insert(m_bytes.end(), data, data + n);
}

} // namespace modbus
