// CTextOutput: text written to a file descriptor through one large buffer,
// encoded as UTF-8 or as UTF-16LE, for the reg tool's long listings. Pieces
// are encoded straight into the buffer; nothing is written until the buffer
// fills or Flush runs, so output abandoned early (a failed command) never
// shows unless it had grown past the buffer. Not shared between threads.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace regtool {

class CTextOutput {
public:
    enum class Encoding { Utf8, Utf16Le };

    // target names the file in error messages ("the file F").
    CTextOutput(int fd, Encoding encoding, std::string target);
    CTextOutput(const CTextOutput&) = delete;
    CTextOutput& operator=(const CTextOutput&) = delete;

    // UTF-8 text (ASCII included).
    CTextOutput& operator<<(std::string_view text);
    CTextOutput& operator<<(char c);
    // UTF-16 text.
    void Utf16(std::u16string_view text);
    // UTF-16LE text stored as bytes, not necessarily aligned; stops at the
    // first NUL when untilNul.
    void Utf16Bytes(const BYTE* data, size_t units, bool untilNul);

    // Writes what is buffered; throws CToolError when the file cannot take it.
    void Flush();

private:
    void FlushIfFull();

    int m_fd;
    Encoding m_encoding;
    std::string m_target;
    std::string m_utf8;       // the buffer in UTF-8 mode
    std::u16string m_utf16;   // the buffer in UTF-16LE mode
    std::u16string m_scratch; // aligned copy of stored UTF-16
};

} // namespace regtool
