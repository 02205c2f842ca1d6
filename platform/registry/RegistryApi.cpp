// The W and A entry points: text conversion and the callers' buffer
// protocols over CRegistry.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <type_traits>

#include "platform/registry/CRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/win/TextAppend.h"
#include "platform/win/WinString.h"

using reg::CRegistry;

namespace {

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string BytesToUtf16(const std::vector<BYTE>& data)
{
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

std::vector<BYTE> Utf16ToBytes(std::u16string_view text)
{
    auto p = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(p, p + text.size() * 2);
}

// String data is stored terminated (REG_MULTI_SZ with its final empty
// string), so that readers never meet an unterminated string.
void TerminateStrings(DWORD type, std::vector<BYTE>& data)
{
    if (!IsStringType(type)) return;
    if (data.size() % 2) data.push_back(0);
    std::u16string text = BytesToUtf16(data);
    if (text.empty() || text.back() != u'\0') text.push_back(u'\0');
    if (type == REG_MULTI_SZ && text.size() > 1 && text[text.size() - 2] != u'\0') text.push_back(u'\0');
    data = Utf16ToBytes(text);
}

std::vector<BYTE> DataToUtf8(DWORD type, std::vector<BYTE> data)
{
    if (!IsStringType(type)) return data;
    std::string text = win::Utf16ToUtf8(BytesToUtf16(data));
    return std::vector<BYTE>(text.begin(), text.end());
}

std::vector<BYTE> DataFromUtf8(DWORD type, const BYTE* data, DWORD size)
{
    if (!IsStringType(type)) return std::vector<BYTE>(data, data + size);
    return Utf16ToBytes(win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)));
}

// The size protocol of RegQueryValueEx and RegEnumValue.
LONG CopyData(const BYTE* data, size_t size, LPBYTE out, LPDWORD cbOut)
{
    if (cbOut == nullptr) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = DWORD(size);
    if (out != nullptr) {
        if (*cbOut < need) {
            *cbOut = need;
            return ERROR_MORE_DATA;
        }
        if (need) std::memcpy(out, data, need);
    }
    *cbOut = need;
    return ERROR_SUCCESS;
}

LONG CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD cbOut)
{
    return CopyData(data.data(), data.size(), out, cbOut);
}

// Names: *cch is the buffer in characters with the terminator and receives
// the length without it.
template <class Ch> LONG CopyName(std::basic_string_view<Ch> name, Ch* out, LPDWORD cch)
{
    if (out == nullptr || cch == nullptr) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = Ch(0);
    *cch = DWORD(name.size());
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY hKey, const std::string& name, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData,
                bool utf8)
{
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LONG rc = CRegistry::Instance().QueryValue(hKey, name, type, data);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = type;
    return CopyData(utf8 ? DataToUtf8(type, std::move(data)) : data, lpData, lpcbData);
}

LONG SetValue(HKEY hKey, const std::string& name, DWORD dwType, const BYTE* lpData, DWORD cbData, bool utf8)
{
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    if (win::Utf8ToUtf16(name).size() > reg::kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data;
    if (cbData) data = utf8 ? DataFromUtf8(dwType, lpData, cbData) : std::vector<BYTE>(lpData, lpData + cbData);
    TerminateStrings(dwType, data);
    return CRegistry::Instance().SetValue(hKey, name, dwType, std::move(data));
}

template <class Ch>
LONG EnumValue(HKEY hKey, DWORD dwIndex, Ch* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
               LPBYTE lpData, LPDWORD lpcbData)
{
    constexpr bool utf8 = std::is_same_v<Ch, char>;
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    return CRegistry::Instance().EnumValue(hKey, dwIndex, [&](const reg::CValueView& value) {
        LONG rc;
        if constexpr (utf8) {
            rc = CopyName(value.name, lpValueName, lpcchValueName);
        } else {
            // Converted into one buffer kept by the thread: no allocation
            // per value once it has grown.
            thread_local std::u16string name;
            name.clear();
            win::AppendUtf16(name, value.name);
            rc = CopyName(std::u16string_view(name), lpValueName, lpcchValueName);
        }
        if (rc != ERROR_SUCCESS) return rc;
        if (lpType) *lpType = value.type;
        if constexpr (utf8)
            return CopyData(DataToUtf8(value.type, std::vector<BYTE>(value.data, value.data + value.size)), lpData,
                            lpcbData);
        else
            return CopyData(value.data, value.size, lpData, lpcbData);
    });
}

template <class Ch>
LONG EnumKey(HKEY hKey, DWORD dwIndex, Ch* lpName, LPDWORD lpcchName, LPDWORD lpReserved, Ch* lpClass,
             LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (lpReserved != nullptr || lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    std::string name;
    LONG rc = CRegistry::Instance().EnumKey(hKey, dwIndex, name, lpftLastWriteTime);
    if (rc != ERROR_SUCCESS) return rc;
    if constexpr (std::is_same_v<Ch, char>)
        rc = CopyName(std::string_view(name), lpName, lpcchName);
    else
        rc = CopyName(std::u16string_view(win::Utf8ToUtf16(name)), lpName, lpcchName);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = Ch(0);
        *lpcchClass = 0;
    }
    return ERROR_SUCCESS;
}

// A UTF-16 name with a lone surrogate: it cannot be stored as given.
struct CIllFormedName {};

// Conversions may throw; no exception leaves an entry point.
template <class Fn> LONG Guard(Fn&& fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const CIllFormedName&) {
        return ERROR_INVALID_PARAMETER;
    }
}

std::string Name(LPCWSTR text)
{
    if (text && !win::IsWellFormed(std::u16string_view(text))) throw CIllFormedName{};
    return win::Utf16ToUtf8(text);
}
std::string Name(LPCSTR text)
{
    return text ? std::string(text) : std::string();
}

} // namespace

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return Guard(
        [&] { return CRegistry::Instance().OpenKey(hKey, Name(lpSubKey), samDesired, false, phkResult, nullptr); });
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return Guard(
        [&] { return CRegistry::Instance().OpenKey(hKey, Name(lpSubKey), samDesired, false, phkResult, nullptr); });
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return Guard([&] {
        return CRegistry::Instance().OpenKey(hKey, Name(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
    });
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, const LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return Guard([&] {
        return CRegistry::Instance().OpenKey(hKey, Name(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
    });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    return Guard([&] { return QueryValue(hKey, Name(lpValueName), lpReserved, lpType, lpData, lpcbData, false); });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    return Guard([&] { return QueryValue(hKey, Name(lpValueName), lpReserved, lpType, lpData, lpcbData, true); });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return Guard([&] { return SetValue(hKey, Name(lpValueName), dwType, lpData, cbData, false); });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return Guard([&] { return SetValue(hKey, Name(lpValueName), dwType, lpData, cbData, true); });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return Guard([&] { return CRegistry::Instance().DeleteValue(hKey, Name(lpValueName)); });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return Guard([&] { return CRegistry::Instance().DeleteValue(hKey, Name(lpValueName)); });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    return Guard([&] { return CRegistry::Instance().DeleteKey(hKey, Name(lpSubKey), false); });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    return Guard([&] { return CRegistry::Instance().DeleteKey(hKey, Name(lpSubKey), false); });
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return Guard([&] { return CRegistry::Instance().DeleteKey(hKey, Name(lpSubKey), true); });
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    return Guard([&] { return CRegistry::Instance().DeleteKey(hKey, Name(lpSubKey), true); });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return Guard(
        [&] { return EnumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime); });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return Guard(
        [&] { return EnumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime); });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return Guard(
        [&] { return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData); });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return Guard(
        [&] { return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData); });
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    reg::CKeyInfo info;
    LONG rc = Guard([&] { return CRegistry::Instance().QueryInfo(hKey, info); });
    if (rc != ERROR_SUCCESS) return rc;
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = u'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{DWORD(info.written), DWORD(std::uint64_t(info.written) >> 32)};
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey)
{
    return CRegistry::Instance().CloseKey(hKey);
}

LONG RegFlushKey(HKEY hKey)
{
    return Guard([&] { return CRegistry::Instance().CheckKey(hKey); });
}
