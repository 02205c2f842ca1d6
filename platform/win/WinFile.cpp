/*
 * Serves Windows-style file calls from POSIX ones. The W entry points convert their paths to UTF-8
 * and join the A ones in shared helpers, so both follow the same rules. Attributes, Delete and
 * Move pass their paths through CheckPath before touching the file system, and FailFromErrno turns
 * a failed system call into the last error. Directory results are built as UTF-8 strings, and
 * CopyOut alone decides whether they fit the caller's buffer.
 */
#include "platform/win/WinFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

// Must run right after the failing call, because a later library call may overwrite errno. It
// returns FALSE so callers can fail in one expression.
BOOL FailFromErrno()
{
    SetLastError(win::Win32ErrorFromErrno(errno));
    return FALSE;
}

bool CheckPath(LPCSTR path)
{
    if (path && *path) return true;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
}

DWORD Attributes(LPCSTR path)
{
    struct stat st;
    if (!CheckPath(path)) return INVALID_FILE_ATTRIBUTES;
    if (::stat(path, &st) != 0) {
        FailFromErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // Writability is asked of the system for this process, not read from the mode bits, so a
    // read-only mount counts too: an unwritable file gives 0x80 | 0x01 = 0x81.
    if (::access(path, W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

BOOL Delete(LPCSTR path)
{
    if (!CheckPath(path)) return FALSE;
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder passes this test and unlink
    // removes the link itself.
    if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) { // DeleteFile never removes a folder
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ::unlink(path) == 0 ? TRUE : FailFromErrno();
}

BOOL Move(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (!CheckPath(from) || !CheckPath(to)) return FALSE;
    if (flags & MOVEFILE_REPLACE_EXISTING) return ::rename(from, to) == 0 ? TRUE : FailFromErrno();
    // Refuse an existing target atomically.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return TRUE;
    if (errno != EINVAL && errno != ENOSYS) return FailFromErrno();
    // The file system lacks the no-replace rename: check, then rename.
    struct stat st;
    // lstat also finds a dangling symbolic link, which stat would report as missing and rename
    // would then replace.
    if (::lstat(to, &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    return ::rename(from, to) == 0 ? TRUE : FailFromErrno();
}

// Copies with the size protocol of GetTempPath and GetCurrentDirectory.
template <class C> DWORD CopyOut(const std::basic_string<C>& text, DWORD nBufferLength, C* lpBuffer)
{
    // The terminator needs room too: "/tmp/" has 5 characters, so a buffer of 5 gets nothing and
    // returns 6, while a buffer of 6 is filled and returns 5.
    if (lpBuffer == nullptr || text.size() >= nBufferLength) return DWORD(text.size() + 1);
    text.copy(lpBuffer, text.size());
    lpBuffer[text.size()] = 0;
    return DWORD(text.size());
}

std::string TempPath()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    return path;
}

std::string CurrentDirectory()
{
    std::string path(256, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) {
            FailFromErrno();
            return {};
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.find('\0'));
    return path;
}

} // namespace

DWORD GetFileAttributesW(LPCWSTR lpFileName)
{
    return Attributes(win::Utf16ToUtf8(lpFileName).c_str());
}
DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    return Attributes(lpFileName);
}
BOOL DeleteFileW(LPCWSTR lpFileName)
{
    return Delete(win::Utf16ToUtf8(lpFileName).c_str());
}
BOOL DeleteFileA(LPCSTR lpFileName)
{
    return Delete(lpFileName);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    return Move(win::Utf16ToUtf8(lpExistingFileName).c_str(), win::Utf16ToUtf8(lpNewFileName).c_str(), dwFlags);
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    return Move(lpExistingFileName, lpNewFileName, dwFlags);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    return CopyOut(win::Utf8ToUtf16(TempPath()), nBufferLength, lpBuffer);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer)
{
    return CopyOut(TempPath(), nBufferLength, lpBuffer);
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    const std::string dir = CurrentDirectory();
    return dir.empty() ? 0 : CopyOut(win::Utf8ToUtf16(dir), nBufferLength, lpBuffer);
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    const std::string dir = CurrentDirectory();
    return dir.empty() ? 0 : CopyOut(dir, nBufferLength, lpBuffer);
}

ULONGLONG GetFileSizeByName(LPCSTR path)
{
    struct stat status {};
    if (!CheckPath(path) || stat(path, &status) != 0) return 0;
    return ULONGLONG(status.st_size);
}

BOOL GetFreeDiskSpace(LPCSTR path, double& freeBytes)
{
    struct statvfs volume {};
    if (!CheckPath(path)) return FALSE;
    if (statvfs(path, &volume) != 0) return FailFromErrno();
    // f_bavail counts blocks in units of f_frsize, so 1000 blocks of 4096 give 4096000 bytes;
    // converting before multiplying avoids integer overflow.
    freeBytes = double(volume.f_bavail) * double(volume.f_frsize);
    return TRUE;
}
