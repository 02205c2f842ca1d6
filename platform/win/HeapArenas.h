// How the process heap spreads over threads.
//
// The C library gives threads that meet at the heap arenas of their own, up
// to eight per core; memory freed in one arena serves only that arena, so a
// server whose many call threads allocate and free in bulk keeps growing
// (memory held in arenas no thread asks again). One arena keeps the heap
// flat over repeated bulk allocations. Call before the process starts its
// threads.
#pragma once

namespace win {

// One arena for the whole process, unless the environment sets the C
// library's tunables (GLIBC_TUNABLES), which then decide. True when applied.
bool UseOneHeapArena();

} // namespace win
