#include "platform/registry/reg/CTextOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/registry/reg/RegToolCommon.h"
#include "platform/win/TextAppend.h"

namespace regtool {

namespace {

// Written out when the buffer passes this many bytes.
constexpr size_t kBufferBytes = 1 << 20;

void WriteAll(int fd, const char* data, size_t size, const std::string& target)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw CToolError{"Cannot write " + target + ": " + std::strerror(n < 0 ? errno : EIO) + "."};
        data += n;
        size -= size_t(n);
    }
}

} // namespace

CTextOutput::CTextOutput(int fd, Encoding encoding, std::string target)
    : m_fd(fd), m_encoding(encoding), m_target(std::move(target))
{
    if (m_encoding == Encoding::Utf8)
        m_utf8.reserve(kBufferBytes + 4096);
    else
        m_utf16.reserve((kBufferBytes + 4096) / 2);
}

CTextOutput& CTextOutput::operator<<(std::string_view text)
{
    if (m_encoding == Encoding::Utf8)
        m_utf8.append(text);
    else
        win::AppendUtf16(m_utf16, text);
    FlushIfFull();
    return *this;
}

CTextOutput& CTextOutput::operator<<(char c)
{
    if (m_encoding == Encoding::Utf8)
        m_utf8 += c;
    else
        m_utf16 += char16_t(static_cast<unsigned char>(c));
    return *this;
}

void CTextOutput::Utf16(std::u16string_view text)
{
    if (m_encoding == Encoding::Utf8) {
        win::AppendUtf8(m_utf8, text);
    } else {
        // Through the same replacement of lone surrogates as UTF-8 output.
        const size_t start = m_utf16.size();
        m_utf16.append(text);
        for (size_t i = start; i < m_utf16.size(); ++i) {
            char16_t c = m_utf16[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < m_utf16.size() && m_utf16[i + 1] >= 0xDC00 &&
                m_utf16[i + 1] <= 0xDFFF)
                ++i;
            else if (c >= 0xD800 && c <= 0xDFFF)
                m_utf16[i] = u'\xFFFD';
        }
    }
    FlushIfFull();
}

void CTextOutput::Utf16Bytes(const BYTE* data, size_t units, bool untilNul)
{
    m_scratch.resize(units);
    if (units) std::memcpy(m_scratch.data(), data, units * 2);
    std::u16string_view text = m_scratch;
    if (untilNul) text = text.substr(0, text.find(u'\0'));
    Utf16(text);
}

void CTextOutput::FlushIfFull()
{
    if (m_utf8.size() + m_utf16.size() * 2 >= kBufferBytes) Flush();
}

void CTextOutput::Flush()
{
    if (m_encoding == Encoding::Utf8) {
        WriteAll(m_fd, m_utf8.data(), m_utf8.size(), m_target);
        m_utf8.clear();
    } else {
        WriteAll(m_fd, reinterpret_cast<const char*>(m_utf16.data()), m_utf16.size() * 2, m_target);
        m_utf16.clear();
    }
}

} // namespace regtool
