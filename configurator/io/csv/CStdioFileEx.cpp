/*
 * Keeps two positions apart on one stdio stream: where reading stands, counted in m_readOffset,
 * and the end of the file, where writes go. Reads fill a block buffer, so the stream usually
 * stands beyond the last line returned. m_appending tells which side used the stream last, and a
 * switch seeks first, as C requires between reading and writing.
 */
#include "configurator/io/csv/CStdioFileEx.h"

#include <cerrno>
#include <cstring>

#include "configurator/io/csv/CFileException.h"

namespace configcsv {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

} // namespace

CStdioFileEx::~CStdioFileEx()
{
    Abort();
}

void CStdioFileEx::Open(const std::string& path, unsigned flags)
{
    Abort();
    const bool writes = (flags & (modeWrite | modeReadWrite)) != 0;
    const char* mode = "rb";
    if ((flags & modeCreate) != 0 && (flags & modeNoTruncate) == 0)
        mode = "w+b";
    else if (writes || (flags & modeCreate) != 0)
        mode = "r+b";
    // The x makes fopen fail when the file exists, so this mode overrides the one chosen above,
    // modeNoTruncate included.
    const bool createNew = (flags & modeCreate) != 0 && (flags & modeCreateNew) != 0;
    if (createNew) mode = "w+bx";
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), mode);
    // r+b cannot create a file, so modeCreate with modeNoTruncate comes here when none exists.
    if (f == nullptr && !createNew && errno == ENOENT && (flags & modeCreate) != 0) f = std::fopen(path.c_str(), "w+b");
    if (f == nullptr) ThrowFileError(errno != 0 ? errno : EIO, path);
    m_file.reset(f);
    m_path = path;
    m_buffer.resize(kBufferSize);
    m_bufferPos = m_bufferEnd = 0;
    m_readOffset = 0;
    m_appending = false;
}

void CStdioFileEx::Close()
{
    if (!m_file) return;
    // Released before anything can throw, so the handle is closed once and IsOpen is false even
    // after a failure.
    std::FILE* f = m_file.release();
    errno = 0;
    const bool flushed = std::fflush(f) == 0;
    // Saved because fclose may overwrite the reason the flush failed.
    const int err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) ThrowFileError(err != 0 ? err : (errno != 0 ? errno : EIO), m_path);
}

void CStdioFileEx::Abort()
{
    m_file.reset();
}

void CStdioFileEx::CheckOpen() const
{
    if (!m_file) ThrowFileError(EBADF, m_path);
}

// Callers clear errno before the C call, so an old error is not reported; a failure that sets none
// becomes EIO.
void CStdioFileEx::Check(bool ok)
{
    if (!ok) ThrowFileError(errno != 0 ? errno : EIO, m_path);
}

void CStdioFileEx::SyncReadPosition()
{
    m_appending = false;
    errno = 0;
    Check(std::fseek(m_file.get(), static_cast<long>(m_readOffset), SEEK_SET) == 0);
    m_bufferPos = m_bufferEnd = 0;
}

unsigned long long CStdioFileEx::GetLength()
{
    CheckOpen();
    SyncReadPosition();
    errno = 0;
    Check(std::fseek(m_file.get(), 0, SEEK_END) == 0);
    const long length = std::ftell(m_file.get());
    Check(length >= 0);
    SyncReadPosition();
    return static_cast<unsigned long long>(length);
}

bool CStdioFileEx::ReadString(std::string& line)
{
    CheckOpen();
    line.clear();
    // Tells a last line without a line feed from the end of the file: "a\nb" yields a, then b,
    // then false.
    bool any = false;
    if (m_appending) SyncReadPosition();
    for (;;) {
        if (m_bufferPos == m_bufferEnd) {
            errno = 0;
            m_bufferPos = 0;
            m_bufferEnd = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file.get());
            if (m_bufferEnd == 0) {
                Check(std::ferror(m_file.get()) == 0);
                break;
            }
        }
        any = true;
        const char* start = m_buffer.data() + m_bufferPos;
        const size_t available = m_bufferEnd - m_bufferPos;
        const void* found = std::memchr(start, '\n', available);
        const size_t taken = found ? static_cast<size_t>(static_cast<const char*>(found) - start) : available;
        line.append(start, taken);
        const size_t consumed = found ? taken + 1 : taken;
        m_bufferPos += consumed;
        m_readOffset += static_cast<long long>(consumed);
        if (found) {
            // Tested on the assembled line, so a carriage return that ended the previous block is
            // removed too.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
    }
    return any;
}

void CStdioFileEx::WriteString(const std::string& text)
{
    CheckOpen();
    if (!m_appending) {
        errno = 0;
        Check(std::fseek(m_file.get(), 0, SEEK_END) == 0);
        // m_readOffset stays, so the next read resumes after the last line returned.
        m_bufferPos = m_bufferEnd = 0;
        m_appending = true;
    }
    errno = 0;
    Check(std::fwrite(text.data(), 1, text.size(), m_file.get()) == text.size());
}

void CStdioFileEx::SeekToBegin()
{
    CheckOpen();
    m_readOffset = 0;
    SyncReadPosition();
}

} // namespace configcsv
