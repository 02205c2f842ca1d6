// The few file-system calls of platform/win. Paths are UTF-16 (W) or UTF-8
// (A); failures set the last error from errno (ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED ...).
#pragma once

#include "platform/win/WinTypes.h"

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for a file,
// plus FILE_ATTRIBUTE_READONLY when the process cannot write it;
// INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL DeleteFileA(LPCSTR lpFileName);
// Renames within one file system. Without MOVEFILE_REPLACE_EXISTING an
// existing target fails with ERROR_ALREADY_EXISTS. MOVEFILE_COPY_ALLOWED is
// not supported: a move to another file system fails with
// ERROR_NOT_SAME_DEVICE.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// $TMPDIR or /tmp, with a trailing slash. The size protocol of both calls:
// the length copied without the terminator, or, when the buffer is too small,
// the size needed with the terminator; 0 on failure.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);

inline DWORD GetFileAttributes(LPCWSTR p)
{
    return GetFileAttributesW(p);
}
inline BOOL DeleteFile(LPCWSTR p)
{
    return DeleteFileW(p);
}
inline BOOL MoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return MoveFileExW(from, to, flags);
}
inline DWORD GetTempPath(DWORD n, LPWSTR buffer)
{
    return GetTempPathW(n, buffer);
}
inline DWORD GetCurrentDirectory(DWORD n, LPWSTR buffer)
{
    return GetCurrentDirectoryW(n, buffer);
}

// The size of a file in bytes (path UTF-8); 0 when its status cannot be read.
ULONGLONG GetFileSizeByName(LPCSTR path);
// The bytes free to this process on the file system that holds path (a file
// or a folder, UTF-8); FALSE (last error set) when the system can't tell.
BOOL GetFreeDiskSpace(LPCSTR path, double& freeBytes);
