// CRegKey: the one owner of an open registry key (HKEY), closed when its
// owner goes away. Open and Create replace the key held only when they
// succeed, so a key may be opened below itself: key.Open(key, name). Names
// are UTF-16 (W) or UTF-8 (A). Not shared between threads.
#pragma once

#include <string>
#include <utility>

#include "platform/registry/Registry.h"

class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    CRegKey(CRegKey&& other) noexcept : m_hKey(std::exchange(other.m_hKey, nullptr)) {}
    CRegKey& operator=(CRegKey&& other) noexcept
    {
        if (this != &other) Replace(std::exchange(other.m_hKey, nullptr));
        return *this;
    }

    LONG Open(HKEY parent, LPCWSTR name, REGSAM sam = KEY_READ | KEY_WRITE);
    LONG Open(HKEY parent, LPCSTR name, REGSAM sam = KEY_READ | KEY_WRITE);
    LONG Create(HKEY parent, LPCWSTR name, REGSAM sam = KEY_READ | KEY_WRITE, LPDWORD disposition = nullptr);
    LONG Create(HKEY parent, LPCSTR name, REGSAM sam = KEY_READ | KEY_WRITE, LPDWORD disposition = nullptr);
    LONG Open(HKEY parent, const std::u16string& name, REGSAM sam = KEY_READ | KEY_WRITE)
    {
        return Open(parent, name.c_str(), sam);
    }
    LONG Open(HKEY parent, const std::string& name, REGSAM sam = KEY_READ | KEY_WRITE)
    {
        return Open(parent, name.c_str(), sam);
    }
    LONG Create(HKEY parent, const std::u16string& name, REGSAM sam = KEY_READ | KEY_WRITE)
    {
        return Create(parent, name.c_str(), sam);
    }
    LONG Create(HKEY parent, const std::string& name, REGSAM sam = KEY_READ | KEY_WRITE)
    {
        return Create(parent, name.c_str(), sam);
    }
    LONG Close();
    operator HKEY() const { return m_hKey; }

    // A REG_SZ or REG_EXPAND_SZ value (null name: the default value), up to
    // its terminator; ERROR_INVALID_DATA for a value of another type.
    LONG QueryStringValue(LPCWSTR name, std::u16string& value) const;
    // Writes a REG_SZ value.
    LONG SetStringValue(LPCWSTR name, const std::u16string& value) const;
    // The number of sub-keys; 0 when the key cannot be read.
    DWORD SubKeyCount() const;

    HKEY m_hKey = nullptr;

private:
    void Replace(HKEY key)
    {
        Close();
        m_hKey = key;
    }
};
