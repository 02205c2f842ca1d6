// The thread's last error and the system's message texts of platform/win.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win/WinTypes.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u

// The system's text for a Win32 error code or an HRESULT (an HRESULT of
// FACILITY_WIN32 gives the text of its Win32 code). Only
// FORMAT_MESSAGE_FROM_SYSTEM is served; the language is ignored (English),
// the texts have no inserts and no trailing line break. A code without a
// text of its own fails (0, ERROR_MR_MID_NOT_FOUND), as on Windows.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER lpBuffer is really a pointer to the
// buffer pointer, which receives a LocalAlloc block (free it with LocalFree);
// otherwise nSize is the buffer's size in characters. Returns the length
// without the terminator, or 0 (ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_PARAMETER).
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
// As FormatMessageW with a UTF-8 text; nSize counts bytes.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
inline DWORD FormatMessage(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                           DWORD nSize, va_list* Arguments)
{
    return FormatMessageW(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
}

namespace win {

// The Win32 error code for an errno value (ENOENT -> ERROR_FILE_NOT_FOUND,
// EACCES -> ERROR_ACCESS_DENIED ...); ERROR_GEN_FAILURE when none fits.
DWORD Win32ErrorFromErrno(int err);

// The text FormatMessage gives for a code, as UTF-8; for a code without
// one a generic text naming the code, for callers that only display it.
std::string SystemMessageText(DWORD code);
// The text FormatMessage gives for a code, or null when it has none.
const char* FindSystemMessage(DWORD code);

} // namespace win
