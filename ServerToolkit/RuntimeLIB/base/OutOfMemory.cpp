/*
 * Counts the E_OUTOFMEMORY results passed through CountOutOfMemory, which returns its argument
 * unchanged and so can wrap a return expression.
 */
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

#include <atomic>

namespace {

std::atomic<DWORD> g_outOfMemoryCount{0};

} // namespace

HRESULT CountOutOfMemory(HRESULT hr)
{
    if (hr == E_OUTOFMEMORY) g_outOfMemoryCount.fetch_add(1, std::memory_order_relaxed);
    return hr;
}

DWORD GetOutOfMemoryCount()
{
    return g_outOfMemoryCount.load(std::memory_order_relaxed);
}
