// A growable byte buffer with a read/write position, in which the driver
// builds and reads Modbus/TCP frames. 16-bit values are high byte first when
// the byte-order flag is set (every buffer of the driver). Reads past the
// end give 0 and leave the position; callers check sizes first. Not
// thread-safe: one request or transaction owns it.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win/WinTypes.h"

namespace modbus {

class MessageBuffer {
public:
    explicit MessageBuffer(std::size_t capacity = 0, bool highByteFirst = true);

    const BYTE* Data() const { return m_bytes.data(); }
    std::size_t Size() const { return m_bytes.size(); }
    BYTE GetByte();
    WORD GetWord();
    void PutByte(BYTE value);
    void PutWord(WORD value);
    void Rewind() { m_position = 0; }
    void Clear();
    void SetPosition(std::size_t position) { m_position = position; }
    std::size_t GetPosition() const { return m_position; }
    // Copies n bytes from source's position to this one's.
    void AppendFrom(MessageBuffer& source, std::size_t n);
    // Appends raw bytes at the end.
    void Append(const BYTE* data, std::size_t n);
    BYTE At(std::size_t index) const { return index < m_bytes.size() ? m_bytes[index] : 0; }

private:
    std::vector<BYTE> m_bytes;
    std::size_t m_position = 0;
    bool m_highByteFirst;
};

} // namespace modbus
