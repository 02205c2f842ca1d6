// How the process heap spreads over threads, and how it grows in bulk.
//
// The C library gives threads that meet at the heap arenas of their own, up
// to eight per core; memory freed in one arena serves only that arena, so a
// server whose many call threads allocate and free in bulk keeps growing
// (memory held in arenas no thread asks again). One arena keeps the heap
// flat over repeated bulk allocations. Call before the process starts its
// threads.
#pragma once

#include <cstddef>

namespace win {

// One arena for the whole process, unless the environment sets the C
// library's tunables (GLIBC_TUNABLES), which then decide. True when applied.
bool UseOneHeapArena();

// Gives the heap's free memory back to the system: what a burst of frees
// left between blocks still in use stays the process's until trimmed.
// Costs a walk of the heap's free blocks; call after a burst, not often.
void GiveBackFreeHeap();

// A bulk allocation of many small blocks (a call that makes objects for
// every one of many thousand items): the heap grows ahead of it in larger
// steps and each step is made resident in one go, instead of one page
// fault at a time as the blocks first touch it. Memory the heap grew by and
// no block took stays free for the allocator to trim. The allocator's
// padding of each growth is set while any such object lives and set back to
// its default after (setting it also keeps the allocator from moving its
// mmap threshold, as the call layer's own setting already does). Nothing
// is done below kMinBytes expected, nor in a process that did not choose
// the one arena above (a client that loaded the server in-process keeps
// its allocator's settings). Threads: one object per thread; any
// number at once.
class CBulkHeapGrowth {
public:
    static constexpr size_t kMinBytes = size_t(4) << 20;

    explicit CBulkHeapGrowth(size_t expectedBytes);
    ~CBulkHeapGrowth();
    CBulkHeapGrowth(const CBulkHeapGrowth&) = delete;
    CBulkHeapGrowth& operator=(const CBulkHeapGrowth&) = delete;

    // Makes resident what the heap grew by since the last call; call every
    // few blocks.
    void Follow();

private:
    bool m_active = false;
    char* m_end = nullptr; // the heap's end as last made resident
};

} // namespace win
