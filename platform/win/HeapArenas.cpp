#include "platform/win/HeapArenas.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/win/AddressSanitizer.h"

namespace win {

namespace {

// The C library's own padding of each heap growth, and the larger one of a
// bulk allocation (each step is made resident by one call).
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kBulkTopPad = 4 << 20;

std::mutex g_bulkLock;
int g_bulkUsers = 0; // under g_bulkLock
// Set once the process runs on the one arena (its main heap, grown by the
// break): only then does a bulk growth apply.
std::atomic<bool> g_oneArena{false};

char* PageDown(char* at)
{
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(at) & ~(page - 1));
}

} // namespace

bool UseOneHeapArena()
{
    if (std::getenv("GLIBC_TUNABLES") != nullptr) return false;
    if (mallopt(M_ARENA_MAX, 1) != 1) return false;
    g_oneArena = true;
    return true;
}

void GiveBackFreeHeap()
{
    // A sanitizer's allocator is its own: the C library's heap is never
    // used, and the first trims of several threads at once would race on
    // setting it up.
#if !defined(VELMORA_ADDRESS_SANITIZER) && !defined(VELMORA_THREAD_SANITIZER)
    ::malloc_trim(0);
#endif
}

CBulkHeapGrowth::CBulkHeapGrowth(size_t expectedBytes)
{
    if (expectedBytes < kMinBytes || !g_oneArena) return;
    {
        std::scoped_lock lock(g_bulkLock);
        if (g_bulkUsers++ == 0) mallopt(M_TOP_PAD, kBulkTopPad);
    }
    m_active = true;
    m_end = static_cast<char*>(::sbrk(0));
}

CBulkHeapGrowth::~CBulkHeapGrowth()
{
    if (!m_active) return;
    std::scoped_lock lock(g_bulkLock);
    if (--g_bulkUsers == 0) mallopt(M_TOP_PAD, kDefaultTopPad);
}

void CBulkHeapGrowth::Follow()
{
    if (!m_active) return;
    char* end = static_cast<char*>(::sbrk(0));
    if (end > m_end) {
        char* from = PageDown(m_end);
        // Fails harmlessly where the system cannot: the pages then fault in
        // as before. A range the heap gave back meanwhile is not mapped.
        ::madvise(from, size_t(end - from), MADV_POPULATE_WRITE);
    }
    m_end = end;
}

} // namespace win
