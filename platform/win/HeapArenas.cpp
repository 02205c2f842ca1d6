#include "platform/win/HeapArenas.h"

#include <malloc.h>

#include <cstdlib>

namespace win {

bool UseOneHeapArena()
{
    if (std::getenv("GLIBC_TUNABLES") != nullptr) return false;
    return mallopt(M_ARENA_MAX, 1) == 1;
}

} // namespace win
