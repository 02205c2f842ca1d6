// The fixture of the runtime's tests: a fresh state directory, COM in the
// multithreaded apartment and the process's server application; helpers to
// write runtime settings and to reach the component's faces.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/component/public/OPCComponent.h"
#include "ServerToolkit/RuntimeLIB/component/public/RuntimeApplication.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/registry/Registry.h"

namespace rt {

// The settings key of the base component.
inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Veltrix\\RUZ-AV & UDI-VO Vidado Duzuver";

// Creates the key if it is missing, so a test needs no setup before the first setting. A failed
// ASSERT returns from this helper only; the calling test runs on with the failure recorded.
inline void WriteSetting(LPCWSTR name, DWORD value, LPCWSTR subkey = nullptr)
{
    std::u16string path = kSettingsKey;
    if (subkey) path += std::u16string(u"\\") + subkey;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void WriteStringSetting(LPCWSTR name, const std::u16string& value, LPCWSTR subkey = nullptr)
{
    std::u16string path = kSettingsKey;
    if (subkey) path += std::u16string(u"\\") + subkey;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_SZ size is in bytes and counts the terminating null, hence the added one: "abc" is
    // stored as (3 + 1) * 2 = 8 bytes.
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class RuntimeTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs and destroyed after the destructor's body, so
    // m_stateDir and m_application live outside the COM initialisation made here.
    RuntimeTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~RuntimeTest() override { CoUninitialize(); }

    // The component of index 0 as the class, or null.
    COPCComponent* Component()
    {
        // The smart pointer gives its reference back on return, so the caller gets a borrowed
        // pointer and must not release it. The static_cast is unchecked and relies on component 0
        // being a COPCComponent.
        CComPtr<IOPCComponentInternal> component;
        if (FAILED(m_application.GetComponent(0, &component))) return nullptr;
        return static_cast<COPCComponent*>(component.p);
    }
    bool HasComponent()
    {
        CComPtr<IOPCComponentInternal> component;
        return SUCCEEDED(m_application.GetComponent(0, &component));
    }
    LONG Counter(IOPCComponentInternal* component, LONG id)
    {
        CComQIPtr<IOPCTKComponentManager> manager(component);
        // Stays -1 if the call fails without writing, so the caller does not take the failure for
        // a count of zero.
        LONG value = -1;
        EXPECT_EQ(manager->get_Counter(id, &value), S_OK);
        return value;
    }

    // Declared before m_application, so the state directory is set up before the application is
    // constructed and is destroyed after it.
    test::CTestStateDir m_stateDir;
    RuntimeApplication m_application;
};

} // namespace rt
