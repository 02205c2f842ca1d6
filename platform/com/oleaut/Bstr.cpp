// BSTR allocation. A block (PlacedBstr.h) is an 8-byte header holding the
// length in bytes, then the characters, then two zero bytes; the BSTR points
// just past the header, so the characters stay 8-byte aligned. The first 4
// header bytes mark a string placed in its owner's memory.
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/PlacedBstr.h"

#include <cstring>

#include "platform/win/AddressSanitizer.h"
#include "platform/win/WinString.h"

namespace {

constexpr size_t kHeaderBytes = oleaut::kBstrHeaderBytes;
constexpr size_t kTerminatorBytes = sizeof(OLECHAR);
// The byte length must fit the 32-bit prefix.
constexpr size_t kMaxBytes = 0xFFFFFFFFu - kHeaderBytes - kTerminatorBytes;

BYTE* BlockOf(BSTR bstr)
{
    return reinterpret_cast<BYTE*>(bstr) - kHeaderBytes;
}

// Blocks of short strings freed by a thread are kept for its next strings
// of the same size class: arrays of strings are allocated and freed a few
// hundred at a time, which the general allocator serves slowly. Under
// AddressSanitizer every block goes back at once, so that a use after free
// is caught.
#if defined(VELMORA_ADDRESS_SANITIZER)
constexpr bool kKeepFreedBlocks = false;
#else
constexpr bool kKeepFreedBlocks = true;
#endif

constexpr size_t kClassBytes = 16;
constexpr size_t kClasses = 8; // blocks of up to 128 bytes: strings of up to 59 characters
constexpr size_t kMaxKeptBytes = 256 * 1024;

// The blocks a thread keeps. Trivially destructible, so that strings freed
// while the thread's objects are destroyed can still look at it; the
// thread's CFreedBlocksOwner gives the blocks back when the thread ends and
// closes it (strings freed after that go back at once). Reached without a
// call into the dynamic linker: the library is loaded with the program.
struct CFreedBlocks {
    void* heads[kClasses]; // each free block's first 8 bytes point to the next
    size_t keptBytes;
    bool owned; // the owner is set up
    bool closed;
};
thread_local CFreedBlocks t_freed __attribute__((tls_model("initial-exec")));

struct CFreedBlocksOwner {
    bool armed = false;
    ~CFreedBlocksOwner()
    {
        t_freed.closed = true;
        for (void*& head : t_freed.heads)
            while (void* block = head) {
                std::memcpy(&head, block, sizeof head);
                CoTaskMemFree(block);
            }
        t_freed.keptBytes = 0;
    }
};
thread_local CFreedBlocksOwner t_freedOwner;

// The size class (1 .. kClasses) of a block, 0 when blocks of its size are
// not kept. Blocks of a class have the class's full size even when none
// are kept, so that a short string is copied the same way everywhere.
size_t ClassOf(size_t blockBytes)
{
    const size_t c = (blockBytes + kClassBytes - 1) / kClassBytes;
    return c <= kClasses ? c : 0;
}

BYTE* TakeBlock(size_t blockBytes)
{
    const size_t c = ClassOf(blockBytes);
    if (c == 0) return static_cast<BYTE*>(CoTaskMemAlloc(blockBytes));
    CFreedBlocks& freed = t_freed;
    void*& head = freed.heads[c - 1];
    if (void* block = head) {
        std::memcpy(&head, block, sizeof head);
        freed.keptBytes -= c * kClassBytes;
        return static_cast<BYTE*>(block);
    }
    // Every block of a class has the class's full size.
    return static_cast<BYTE*>(CoTaskMemAlloc(c * kClassBytes));
}

void GiveBlock(BYTE* block, size_t blockBytes)
{
    const size_t c = ClassOf(blockBytes);
    CFreedBlocks& freed = t_freed;
    if (c == 0 || !kKeepFreedBlocks || freed.closed || freed.keptBytes + c * kClassBytes > kMaxKeptBytes) {
        CoTaskMemFree(block);
        return;
    }
    if (!freed.owned) {
        // The owner's first use sets up its destruction at thread exit.
        t_freedOwner.armed = true;
        freed.owned = true;
    }
    void*& head = freed.heads[c - 1];
    std::memcpy(block, &head, sizeof head);
    head = block;
    freed.keptBytes += c * kClassBytes;
}

// A BSTR of byteLen bytes, copied from src when given, else left uninitialised.
BSTR AllocBytes(const void* src, size_t byteLen)
{
    if (byteLen > kMaxBytes) return nullptr;
    BYTE* block = TakeBlock(oleaut::PlacedBstrBytes(byteLen));
    if (block == nullptr) return nullptr;
    return oleaut::FillBstr(block, 0, src, byteLen);
}

} // namespace

BSTR oleaut::AllocBstrFrom(const void* src, UINT byteLen, size_t srcBytes)
{
    if (byteLen > kMaxBytes) return nullptr;
    const size_t need = PlacedBstrBytes(byteLen);
    BYTE* block = TakeBlock(need);
    if (block == nullptr) return nullptr;
    // A kept size class's blocks have the class's full size.
    const size_t c = ClassOf(need);
    return FillBstrFrom(block, 0, src, byteLen, srcBytes, c ? c * kClassBytes : need);
}

BSTR oleaut::CopyBstr(BSTR s)
{
    // Every block has room for its string's last word (PlacedBstr.h).
    const UINT bytes = BstrByteLen(s);
    return AllocBstrFrom(s, bytes, WordCopyBytes(bytes));
}

STDAPI_(BSTR) SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr) return nullptr;
    return AllocBytes(psz, win::StrLen(psz) * sizeof(OLECHAR));
}

STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    return AllocBytes(strIn, size_t(ui) * sizeof(OLECHAR));
}

STDAPI_(BSTR) SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    return AllocBytes(psz, len);
}

// The new string is built before the old one is freed: psz may point into *pbstr.
STDAPI_(INT) SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (pbstr == nullptr) return FALSE;
    BSTR fresh = SysAllocStringLen(psz, len);
    if (fresh == nullptr) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

STDAPI_(INT) SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (pbstr == nullptr) return FALSE;
    if (psz == nullptr) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(win::StrLen(psz)));
}

STDAPI_(UINT) SysStringByteLen(BSTR bstr)
{
    if (bstr == nullptr) return 0;
    return oleaut::BstrByteLen(bstr);
}

STDAPI_(UINT) SysStringLen(BSTR bstr)
{
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

STDAPI_(void) SysFreeString(BSTR bstrString)
{
    if (bstrString == nullptr) return;
    DWORD mark;
    std::memcpy(&mark, BlockOf(bstrString), sizeof mark);
    // A placed string goes with the block it was placed in.
    if (mark != oleaut::kPlacedBstrMark)
        GiveBlock(BlockOf(bstrString), oleaut::PlacedBstrBytes(oleaut::BstrByteLen(bstrString)));
}
