// Taking a reference on an object that a set holds without one.
#pragma once

#include <atomic>

#include "platform/win/WinTypes.h"

// Adds one to references unless it is 0 (the object is then being
// destroyed): S_OK with the reference taken, else S_FALSE.
inline HRESULT AddRefIfLive(LONG& references)
{
    std::atomic_ref<LONG> count(references);
    LONG seen = count.load();
    while (seen > 0)
        if (count.compare_exchange_weak(seen, seen + 1)) return S_OK;
    return S_FALSE;
}
