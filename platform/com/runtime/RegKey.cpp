#include "platform/com/runtime/RegKey.h"

#include <vector>

#include "platform/com/ObjBase.h"

namespace com {

LONG CRegKeyHandle::QueryString(LPCWSTR name, std::u16string& value) const
{
    value.clear();
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
    rc = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    if (rc != ERROR_SUCCESS) return rc;
    value.assign(buffer.data());   // up to the terminator
    return ERROR_SUCCESS;
}

LONG CRegKeyHandle::SetString(LPCWSTR name, const std::u16string& value) const
{
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(WCHAR)));
}

DWORD CRegKeyHandle::SubKeyCount() const
{
    DWORD subKeys = 0;
    RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    return subKeys;
}

LONG ReadClassesRootString(const std::u16string& path, std::u16string& value)
{
    value.clear();
    CRegKeyHandle key;
    LONG rc = key.Open(HKEY_CLASSES_ROOT, path);
    if (rc != ERROR_SUCCESS) return rc;
    return key.QueryString(nullptr, value);
}

std::u16string GuidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

} // namespace com
