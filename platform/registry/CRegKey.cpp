/*
 * Wraps the Win32 registry functions around one held key handle. Opening and creating fill a local
 * handle and pass it to Replace only on success, so the old key is closed after the call that may
 * have used it as parent. Reading, writing and counting work on the held handle and leave it in
 * place.
 */
#include "platform/registry/CRegKey.h"

#include <vector>

LONG CRegKey::Open(HKEY parent, LPCWSTR name, REGSAM sam)
{
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(parent, name, 0, sam, &key);
    if (rc == ERROR_SUCCESS) Replace(key);
    return rc;
}

LONG CRegKey::Open(HKEY parent, LPCSTR name, REGSAM sam)
{
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(parent, name, 0, sam, &key);
    if (rc == ERROR_SUCCESS) Replace(key);
    return rc;
}

LONG CRegKey::Create(HKEY parent, LPCWSTR name, REGSAM sam, LPDWORD disposition)
{
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition);
    if (rc == ERROR_SUCCESS) Replace(key);
    return rc;
}

LONG CRegKey::Create(HKEY parent, LPCSTR name, REGSAM sam, LPDWORD disposition)
{
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition);
    if (rc == ERROR_SUCCESS) Replace(key);
    return rc;
}

LONG CRegKey::Close()
{
    if (m_hKey == nullptr) return ERROR_SUCCESS;
    // The member is cleared before the handle is closed, so a repeated Close or the destructor
    // can't close it twice, even when RegCloseKey fails.
    return RegCloseKey(std::exchange(m_hKey, nullptr));
}

LONG CRegKey::QueryStringValue(LPCWSTR name, std::u16string& value) const
{
    value.clear();
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // One zeroed unit beyond the data ends a string stored without a terminator: 6 bytes give 4
    // units, the last staying 0.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
    rc = RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    if (rc != ERROR_SUCCESS) return rc;
    value.assign(buffer.data());
    return ERROR_SUCCESS;
}

LONG CRegKey::SetStringValue(LPCWSTR name, const std::u16string& value) const
{
    // The size is in bytes and counts the terminator: "ab" is written as 6.
    return RegSetValueExW(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(WCHAR)));
}

DWORD CRegKey::SubKeyCount() const
{
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(m_hKey, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return subKeys;
}
