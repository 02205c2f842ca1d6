// Making COM objects and address-space nodes in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "ServerToolkit/RuntimeLIB/addressspace/IOPCTKBranch.h"
#include "platform/com/Atl.h"

namespace test {

// A new COM object of class T with one reference, as interface I.
template <class T, class I = IUnknown>
CComPtr<I> Make(T** object = nullptr)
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
template <class T, class I>
CComPtr<I> AddNode(IOPCTKBranch* parent, const std::u16string& name, T** object = nullptr)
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

} // namespace test
