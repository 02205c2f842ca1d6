// Base types of the Windows API with their Windows names and sizes, the
// HRESULT and Win32 result codes the system returns, and the macros that go
// with them. Header only; included by every part of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using DWORDLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = DWORD;
using LANGID = WORD;
using ATOM = WORD;
using CLIPFORMAT = WORD;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using TCHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPTSTR = LPWSTR;
using LPCTSTR = LPCWSTR;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPBOOL = BOOL*;
using LPLONG = LONG*;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

// Opaque handles. A HANDLE is a kernel object of platform/win.
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HGLOBAL = void*;
using HWND = void*;
using LPHANDLE = HANDLE*;

// BOOL is a 32-bit integer and a true result need not be 1: GetMessageW, for instance, may return
// -1. Test results against FALSE, not for equality with TRUE.
#define TRUE 1
#define FALSE 0
// The largest DWORD, so the longest finite timeout is 0xFFFFFFFE milliseconds.
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260
// All bits set, and so different from null: a null check does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

#ifndef WINAPI
#define WINAPI
#endif
#define STDMETHODCALLTYPE
// C linkage keeps the function's name unmangled, so it can be looked up by its plain name; such
// functions cannot be overloaded.
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type

// The low part comes first: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)((a)&0xff)) | ((WORD)((BYTE)((b)&0xff))) << 8))
// The low half comes first here too: MAKELONG(0x5678, 0x1234) is 0x12345678. The shift is done on
// a DWORD, so a high half of 0x8000 or more does not overflow; the resulting LONG is then
// negative.
#define MAKELONG(a, b) ((LONG)(((WORD)((a)&0xffff)) | ((DWORD)((WORD)((b)&0xffff))) << 16))
// The argument is cut to 32 bits first, so for a 64-bit value such as an LPARAM, LOWORD and HIWORD
// see only the lower half.
#define LOWORD(l) ((WORD)(((DWORD)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD)(w)) >> 8) & 0xff))
// The sublanguage sits above the 10 bits of the primary language: LANG_ENGLISH with
// SUBLANG_DEFAULT is 0x0400 | 0x09 = 0x0409.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SORT_DEFAULT 0x0
#define LOCALE_NEUTRAL 0x0000
// Matches MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), 2 << 10; the user default below is
// likewise 1 << 10.
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_INVARIANT 0x007f

// The members add up to 16 bytes (4 + 2 + 2 + 8) with no padding between them. The comparisons
// below rely on this, since they compare raw memory.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using FMTID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b)
{
    return !(a == b);
}
// Gives a consistent order for sorted containers, not a numeric one. On a little-endian machine
// Data1 = 0x00000100 sorts before Data1 = 0x00000001, because its lowest byte is compared first.
inline bool operator<(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}
inline BOOL IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
inline BOOL IsEqualIID(REFIID a, REFIID b)
{
    return a == b;
}
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return a == b;
}
// Being an inline variable, it is one object shared by every source file that includes this
// header. The two macros below name the same object.
inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Defines a named constant GUID, e.g.
// DEFINE_GUID(IID_IFoo, 0x12345678, 0x1234, 0x1234, 0x12, ...);
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                                   \
    inline constexpr GUID name                                                                                         \
    {                                                                                                                  \
        l, w1, w2,                                                                                                     \
        {                                                                                                              \
            b1, b2, b3, b4, b5, b6, b7, b8                                                                             \
        }                                                                                                              \
    }

// 100-ns intervals since 1601-01-01 UTC.
struct FILETIME {
    // Two 32-bit halves need only 4-byte alignment, so a FILETIME should not be read through a
    // ULONGLONG pointer. Join the halves with a shift, as ToTicks in WinTime.cpp does.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

// Months count from 1 and days of the week from 0 for Sunday. wDayOfWeek stands between month and
// day, so a positional initialiser must include it.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// LowPart comes first so that on a little-endian machine it overlays the low 32 bits of QuadPart.
// HighPart is signed and carries the sign: a QuadPart of -1 reads as LowPart 0xFFFFFFFF and
// HighPart -1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
// Same layout with an unsigned upper half: 0x100000002 reads as HighPart 1 and LowPart 2.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// ---- HRESULT ---------------------------------------------------------------
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Only the sign bit decides, so S_FALSE counts as success. Comparing with S_OK instead would treat
// it as a failure.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define IS_ERROR(hr) ((unsigned long)(hr) >> 31 == 1)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask also removes the sign bits that the shift brings down from a failure code: 0x80070005
// gives 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define HRESULT_SEVERITY(hr) (((hr) >> 31) & 0x1)
#define SCODE_CODE(sc) ((sc)&0xFFFF)
// The parts are combined without masking, so a code above 0xFFFF would spill into the facility.
// MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 5) is 0x80070005, the same as E_ACCESSDENIED.
#define MAKE_HRESULT(sev, fac, code)                                                                                   \
    ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
#define MAKE_SCODE(sev, fac, code) MAKE_HRESULT(sev, fac, code)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define FACILITY_WINDOWS 8

// Zero stays S_OK, and a value with the top bit set is taken to be an HRESULT already and returned
// unchanged, so applying this twice does no harm. Other codes keep their low 16 bits: 2 becomes
// 0x80070002.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD x)
{
    return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                        : static_cast<HRESULT>((x & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// Pastes a u suffix onto its argument, so it takes a plain literal only, not a variable or an
// expression.
#define _HR(x) static_cast<HRESULT>(x##u)
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define NOERROR S_OK
#define E_UNEXPECTED _HR(0x8000FFFF)
#define E_NOTIMPL _HR(0x80004001)
// Equals HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), since 0x0E is 14. E_INVALIDARG, E_HANDLE and
// E_ACCESSDENIED match their Win32 codes 87, 6 and 5 in the same way.
#define E_OUTOFMEMORY _HR(0x8007000E)
#define E_INVALIDARG _HR(0x80070057)
#define E_NOINTERFACE _HR(0x80004002)
#define E_POINTER _HR(0x80004003)
#define E_HANDLE _HR(0x80070006)
#define E_ABORT _HR(0x80004004)
#define E_FAIL _HR(0x80004005)
#define E_ACCESSDENIED _HR(0x80070005)
#define E_PENDING _HR(0x8000000A)
#define E_BOUNDS _HR(0x8000000B)

// ---- Win32 error codes -----------------------------------------------------
#define ERROR_SUCCESS 0L
// These codes have type long, so one passed directly to a printf-style function needs %ld.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
// Converts to 0x80070008, which is not E_OUTOFMEMORY; only ERROR_OUTOFMEMORY converts to that.
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_READY 21L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_MORE_DATA 234L
// Has the same value as STILL_ACTIVE in WinThread.h, so a thread routine that returns this code
// looks as if it were still running to a caller of GetExitCodeThread.
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_BADDB 1009L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_KEY_HAS_CHILDREN 1020L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_NO_THREAD 1054L
#define ERROR_SERVICE_DATABASE_LOCKED 1055L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_INVALID_SERVICE_ACCOUNT 1057L
#define ERROR_SERVICE_DISABLED 1058L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_EXCEPTION_IN_SERVICE 1064L
#define ERROR_SERVICE_SPECIFIC_ERROR 1066L
#define ERROR_PROCESS_ABORTED 1067L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_STATE 5023L
// A different value from ERROR_TIMEOUT (1460), so a check for one does not catch the other.
#define WAIT_TIMEOUT 258L
#define RPC_S_SERVER_UNAVAILABLE 1722L
#define RPC_S_CALL_FAILED 1726L

// Security attributes are accepted and ignored: objects and keys are
// protected by the state directory's permissions.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Further Win32 error codes returned by the kernel objects, threads, global
// memory and file helpers of platform/win.
#define ERROR_NOT_SAME_DEVICE 17L
// This second group is numbered separately from the list above, so look in both before adding a
// code.
#define ERROR_GEN_FAILURE 31L
#define ERROR_TOO_MANY_SEMAPHORES 100L
#define ERROR_DISK_FULL 112L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_ABANDONED_WAIT_0 735L
