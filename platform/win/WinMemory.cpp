/*
 * Hands out memory blocks under opaque handles and keeps account of them in one table shared by
 * all threads. GlobalAlloc enters a block, the other Global calls look it up by handle under the
 * table's mutex, and GlobalFree takes it out; the Local calls forward to these. A handle is looked
 * up in the table before its memory is touched, so an unknown pointer gives an error instead of
 * being dereferenced.
 */
#include "platform/win/WinMemory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/WinError.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct Block {
    std::unique_ptr<BYTE, FreeDeleter> data; // never null: at least one byte
    SIZE_T size = 0;
    bool moveable = false;
    DWORD locks = 0;
};

// Every live block by its handle: the address for a fixed block, the address
// of a handle cell for a moveable one. Never destroyed, so blocks may be
// freed during exit.
struct BlockTable {
    std::mutex lock;
    std::unordered_map<HGLOBAL, Block> blocks;
    std::unordered_map<HGLOBAL, std::unique_ptr<BYTE>> cells; // moveable handles
};

BlockTable& Table()
{
    static BlockTable& table = *new BlockTable;
    return table;
}

constexpr UINT kKnownFlags =
    GMEM_MOVEABLE | GMEM_NOCOMPACT | GMEM_NODISCARD | GMEM_ZEROINIT | GMEM_MODIFY | GMEM_DISCARDABLE | GMEM_SHARE;

// The caller must hold the table's lock, and the pointer is good only until that lock is released
// or the entry erased.
Block* FindLocked(BlockTable& t, HGLOBAL h)
{
    auto it = t.blocks.find(h);
    if (it == t.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

BYTE* Allocate(SIZE_T bytes, bool zero)
{
    // A request for zero bytes still gets one, since malloc(0) may return null, which would look
    // like a failure, and a fixed block needs an address as its handle.
    const SIZE_T n = bytes == 0 ? 1 : bytes;
    void* p = zero ? std::calloc(n, 1) : std::malloc(n);
    if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return static_cast<BYTE*>(p);
}

} // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    if (uFlags & ~kKnownFlags || uFlags & GMEM_MODIFY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Block block;
    block.data.reset(Allocate(dwBytes, uFlags & GMEM_ZEROINIT));
    if (!block.data) return nullptr;
    block.size = dwBytes;
    block.moveable = (uFlags & GMEM_MOVEABLE) != 0;

    BlockTable& t = Table();
    std::scoped_lock lock(t.lock);
    HGLOBAL h = block.data.get();
    if (block.moveable) {
        // The cell's byte is never read; its address serves as a unique handle that stays put when
        // realloc moves the data.
        auto cell = std::make_unique<BYTE>();
        h = cell.get();
        t.cells.emplace(h, std::move(cell));
    }
    t.blocks.emplace(h, std::move(block));
    return h;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    if (hMem == nullptr) return nullptr;
    Block block; // freed after the lock
    BlockTable& t = Table();
    std::scoped_lock lock(t.lock);
    auto it = t.blocks.find(hMem);
    if (it == t.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    block = std::move(it->second);
    // The entry goes before the memory does, so a new block that gets the same address finds no
    // stale key.
    t.blocks.erase(it);
    t.cells.erase(hMem);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    BlockTable& t = Table();
    std::scoped_lock lock(t.lock);
    Block* block = FindLocked(t, hMem);
    return block ? block->size : 0;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    BlockTable& t = Table();
    std::scoped_lock lock(t.lock);
    Block* block = FindLocked(t, hMem);
    if (block == nullptr) return nullptr;
    if (!block->moveable) return block->data.get();
    if (block->size == 0) return nullptr; // a discarded block has no memory
    ++block->locks;
    return block->data.get();
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    BlockTable& t = Table();
    std::scoped_lock lock(t.lock);
    Block* block = FindLocked(t, hMem);
    if (block == nullptr) return FALSE;
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // After two locks the first unlock goes from 2 to 1 and gives TRUE; the second reaches 0 and
    // gives FALSE, with NO_ERROR marking it as success.
    if (--block->locks > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags)
{
    if (uFlags & ~kKnownFlags || uFlags & GMEM_MODIFY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    BlockTable& t = Table();
    std::scoped_lock lock(t.lock);
    Block* block = FindLocked(t, hMem);
    if (block == nullptr) return nullptr;
    // The lock must stay held from here to the re-keying: realloc may free the old address, and
    // another thread's GlobalAlloc could receive it while the old key is still present.
    void* p = std::realloc(block->data.get(), dwBytes == 0 ? 1 : dwBytes);
    if (p == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    (void)block->data.release(); // realloc took the old memory
    block->data.reset(static_cast<BYTE*>(p));
    // block->size is still the old size here: growing from 10 to 16 bytes clears bytes 10 to 15.
    if ((uFlags & GMEM_ZEROINIT) && dwBytes > block->size)
        std::memset(block->data.get() + block->size, 0, dwBytes - block->size);
    block->size = dwBytes;
    if (block->moveable || p == hMem) return hMem;
    // A fixed block's handle is its address, so a moved block is re-keyed.
    Block moved = std::move(*block);
    t.blocks.erase(hMem);
    HGLOBAL h = moved.data.get();
    t.blocks.emplace(h, std::move(moved));
    return h;
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    return GlobalAlloc(uFlags, uBytes);
}

HLOCAL LocalFree(HLOCAL hMem)
{
    return GlobalFree(hMem);
}
