// Module handles and paths of platform/win.
//
// An HMODULE is the load address of the program or of a shared library; a
// null module means the program itself.
#pragma once

#include "platform/win/WinTypes.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// The module's full path (the program's from /proc/self/exe). Returns the
// length copied without the terminator; a buffer too small gets the
// truncated, terminated path, nSize is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. 0 on failure (ERROR_MOD_NOT_FOUND).
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
inline DWORD GetModuleFileName(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    return GetModuleFileNameW(hModule, lpFilename, nSize);
}

// Null name: the program. Otherwise a loaded module whose file name (without
// folder) matches, ignoring ASCII case; null (ERROR_MOD_NOT_FOUND) if none.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
inline HMODULE GetModuleHandle(LPCWSTR lpModuleName)
{
    return GetModuleHandleW(lpModuleName);
}

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address
// inside the module wanted (a function or variable of a shared library).
// Reference counts are not kept: every module stays loaded as it is.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
