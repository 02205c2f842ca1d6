// The process-wide task allocator. It lives in this shared library so that
// every module of a process (the program, in-process servers, the platform
// libraries) allocates from and frees to the same heap.
#include "platform/com/oleaut/TaskMem.h"

#include <cstdlib>

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb)
{
    return std::malloc(cb != 0 ? cb : 1);
}

STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (pv == nullptr) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

STDAPI_(void) CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}
