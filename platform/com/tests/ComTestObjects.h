// What several COM tests make: a module that counts how often its lock
// count fell to zero, and a new object of a class, held.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/ole/AtlCom.h"

class CCountingModule : public CComModule {
public:
    LONG Unlock() override
    {
        LONG count = CComModule::Unlock();
        if (count == 0) ++m_zeroes;
        return count;
    }
    int m_zeroes = 0;
};

template <class T> CComPtr<CComObject<T>> Make()
{
    CComObject<T>* p = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&p), S_OK);
    return CComPtr<CComObject<T>>(p);
}
