// Making COM objects and address-space nodes in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKBranch.h"
#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"
#include "platform/com/Atl.h"
#include "platform/registry/Registry.h"

namespace test {

// A new COM object of class T with one reference, as interface I.
template <class T, class I = IUnknown> CComPtr<I> Make(T** object = nullptr)
{
    CComObject<T>* made = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&made), S_OK);
    CComPtr<I> result;
    EXPECT_EQ(made->QueryInterface(&result), S_OK);
    if (object) *object = made;
    return result;
}

// Adds a new node of class T named name under parent; returns it as
// interface I.
template <class T, class I> CComPtr<I> AddNode(IOPCTKBranch* parent, const std::u16string& name, T** object = nullptr)
{
    T* made = nullptr;
    CComPtr<I> node = Make<T, I>(&made);
    EXPECT_EQ(made->SetName(name.c_str()), S_OK);
    if constexpr (std::is_same_v<I, IOPCTKBranch>)
        EXPECT_EQ(parent->AddBranchNode(node), S_OK);
    else
        EXPECT_EQ(parent->AddLeafNode(node), S_OK);
    if (object) *object = made;
    return node;
}

// Sets NamesCaseSensitive the way the runtime reads it: from its settings
// key (in the test's state directory).
inline void SetNamesCaseSensitive(DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key, u"NamesCaseSensitive", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
        ERROR_SUCCESS);
    RegCloseKey(key);
    CRuntimeSettings settings(u"Veltrix", u"VelmoraDA and VelmoraAE", u"Velmora");
    ASSERT_EQ(settings.ReadSettings(), S_OK);
    ASSERT_EQ(CRuntimeSettings::NamesCaseSensitive(), value != 0);
}

} // namespace test
