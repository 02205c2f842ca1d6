// The clipboard format registry. Registered names live in one table file in
// the state directory, shared by every process of the installation: one line
// "<id in hex> <name in UTF-8>" per name, ids from 0xC000 up in the order of
// registration. A lookup that misses takes an exclusive lock on the file,
// reads it again and appends the name when it is still missing, so two
// processes never give one name two ids or one id two names. Lines are never
// changed once written, so what a process has read stays true: it is kept in
// a cache guarded by s_lock, which starts afresh when the state directory
// changes (tests point it elsewhere).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/com/ObjIdl.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

constexpr UINT kFirstRegisteredFormat = 0xC000;
constexpr UINT kLastRegisteredFormat = 0xFFFF;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kIdDigits = 4;

std::mutex s_lock;
std::string s_tablePath;
std::map<UINT, std::u16string> s_names;

// The table file's path; forgets what was read from another one.
const std::string& TablePathLocked()
{
    std::string path = win::StateDirectory() + "/clipboard-formats";
    if (path != s_tablePath) {
        s_names.clear();
        s_tablePath = std::move(path);
    }
    return s_tablePath;
}

// Owns the table file's descriptor and its lock.
class CTableFile {
public:
    CTableFile() = default;
    CTableFile(const CTableFile&) = delete;
    CTableFile& operator=(const CTableFile&) = delete;
    ~CTableFile()
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    // Opens and locks the table for appending, or, where the process may
    // only read it, for reading.
    DWORD Open(const std::string& path)
    {
        // Private to its owner, as everything in the state directory is.
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_writable = m_fd >= 0;
        struct stat st {};
        if (m_writable && ::fstat(m_fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::fchmod(m_fd, 0600);
        if (m_fd < 0 && (errno == EACCES || errno == EROFS)) m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return win::Win32ErrorFromErrno(errno);
        int rc;
        while ((rc = ::flock(m_fd, m_writable ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {}
        return rc == 0 ? ERROR_SUCCESS : win::Win32ErrorFromErrno(errno);
    }

    bool Writable() const { return m_writable; }

    // Every well-formed line into s_names; returns the highest id seen.
    UINT ReadLocked(DWORD& error)
    {
        std::string text;
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        for (;;) {
            ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = win::Win32ErrorFromErrno(errno);
                return 0;
            }
            if (n == 0) break;
            text.append(buffer, size_t(n));
        }
        m_cutShort = !text.empty() && text.back() != '\n';
        UINT highest = 0;
        size_t pos = 0;
        // A last line without its line break was cut short by a crash: skip it.
        for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
            std::string_view line(text.data() + pos, end - pos);
            UINT id = 0;
            if (line.size() <= kIdDigits + 1 || line[kIdDigits] != ' ') continue;
            if (std::from_chars(line.data(), line.data() + kIdDigits, id, 16).ptr != line.data() + kIdDigits) continue;
            if (id < kFirstRegisteredFormat || id > kLastRegisteredFormat) continue;
            s_names.emplace(id, win::Utf8ToUtf16(line.substr(kIdDigits + 1)));
            if (id > highest) highest = id;
        }
        error = ERROR_SUCCESS;
        return highest;
    }

    DWORD AppendLocked(UINT id, std::u16string_view name)
    {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%04X ", id);
        // A line cut short stays a line of its own, never a prefix of this one.
        std::string line = (m_cutShort ? "\n" : "") + (prefix + win::Utf16ToUtf8(name)) + "\n";
        ::lseek(m_fd, 0, SEEK_END);
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return win::Win32ErrorFromErrno(errno);
            done += size_t(n);
        }
        return ERROR_SUCCESS;
    }

private:
    int m_fd = -1;
    bool m_writable = false;
    bool m_cutShort = false; // the file does not end with a line break
};

UINT FindLocked(std::u16string_view name)
{
    for (const auto& [id, known] : s_names)
        if (win::EqualNoCase(known, name)) return id;
    return 0;
}

UINT Register(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxNameLength || name.find_first_of(u"\r\n") != name.npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::scoped_lock lock(s_lock);
    const std::string& path = TablePathLocked();
    if (UINT id = FindLocked(name)) return id;

    CTableFile file;
    DWORD error = file.Open(path);
    UINT highest = error == ERROR_SUCCESS ? file.ReadLocked(error) : 0;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    if (UINT id = FindLocked(name)) return id;
    if (!file.Writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    UINT id = highest == 0 ? kFirstRegisteredFormat : highest + 1;
    if (id > kLastRegisteredFormat) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if ((error = file.AppendLocked(id, name)) != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    s_names.emplace(id, name);
    return id;
}

// The registered name of a format, read from the table when this process
// has not seen it yet; empty when there is none.
std::u16string NameOf(UINT format)
{
    if (format < kFirstRegisteredFormat || format > kLastRegisteredFormat) return {};
    std::scoped_lock lock(s_lock);
    const std::string& path = TablePathLocked();
    auto it = s_names.find(format);
    if (it == s_names.end()) {
        CTableFile file;
        DWORD error = file.Open(path);
        if (error == ERROR_SUCCESS) file.ReadLocked(error);
        it = s_names.find(format);
    }
    return it == s_names.end() ? std::u16string() : it->second;
}

} // namespace

UINT RegisterClipboardFormatW(LPCWSTR lpszFormat)
{
    if (lpszFormat == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(lpszFormat);
}

UINT RegisterClipboardFormatA(LPCSTR lpszFormat)
{
    if (lpszFormat == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(win::Utf8ToUtf16(lpszFormat));
}

INT GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, INT cchMaxCount)
{
    if (lpszFormatName == nullptr || cchMaxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    lpszFormatName[0] = 0;
    std::u16string name = NameOf(format);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = std::min(name.size(), size_t(cchMaxCount) - 1);
    name.copy(lpszFormatName, n);
    lpszFormatName[n] = 0;
    return INT(n);
}

INT GetClipboardFormatNameA(UINT format, LPSTR lpszFormatName, INT cchMaxCount)
{
    if (lpszFormatName == nullptr || cchMaxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    lpszFormatName[0] = 0;
    std::u16string name = NameOf(format);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text = win::Utf16ToUtf8(name);
    size_t n = std::min(text.size(), size_t(cchMaxCount) - 1);
    // Never cut a UTF-8 sequence in two.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.copy(lpszFormatName, n);
    lpszFormatName[n] = 0;
    return INT(n);
}
