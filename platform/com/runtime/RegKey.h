// A non-copyable owner of an open registry key, with the few reads the COM
// runtime makes (string values, existence of keys). Internal to platform_com.
#pragma once

#include <string>
#include <utility>

#include "platform/registry/Registry.h"

namespace com {

class CRegKeyHandle {
public:
    CRegKeyHandle() = default;
    CRegKeyHandle(const CRegKeyHandle&) = delete;
    CRegKeyHandle& operator=(const CRegKeyHandle&) = delete;
    CRegKeyHandle(CRegKeyHandle&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    CRegKeyHandle& operator=(CRegKeyHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    ~CRegKeyHandle() { Close(); }

    LONG Open(HKEY parent, const std::u16string& subKey, REGSAM sam = KEY_READ)
    {
        Close();
        return RegOpenKeyExW(parent, subKey.c_str(), 0, sam, &m_key);
    }
    LONG Create(HKEY parent, const std::u16string& subKey)
    {
        Close();
        return RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               &m_key, nullptr);
    }
    void Close()
    {
        if (m_key) RegCloseKey(std::exchange(m_key, nullptr));
    }
    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

    // A REG_SZ or REG_EXPAND_SZ value (null name: the default value).
    LONG QueryString(LPCWSTR name, std::u16string& value) const;
    LONG SetString(LPCWSTR name, const std::u16string& value) const;
    DWORD SubKeyCount() const;

private:
    HKEY m_key = nullptr;
};

// The default value of HKCR\<path>.
LONG ReadClassesRootString(const std::u16string& path, std::u16string& value);

// "{...}" text of a GUID as StringFromGUID2 writes it.
std::u16string GuidText(REFGUID guid);

} // namespace com
