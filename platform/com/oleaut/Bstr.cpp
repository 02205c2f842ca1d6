// BSTR allocation. A block is an 8-byte header whose last 4 bytes hold the
// length in bytes, then the characters, then two zero bytes; the BSTR points
// just past the header, so the characters stay 8-byte aligned. The first 4
// header bytes mark a string placed in its owner's memory (PlacedBstr.h).
#include "platform/com/OleAuto.h"
#include "platform/com/oleaut/PlacedBstr.h"

#include <cstring>

#include "platform/win/WinString.h"

namespace {

constexpr size_t kHeaderBytes = 8;
// The first 4 header bytes: 0, or this mark for a placed string.
constexpr DWORD kPlacedMark = 0x50424C44;
constexpr size_t kTerminatorBytes = sizeof(OLECHAR);
// The byte length must fit the 32-bit prefix.
constexpr size_t kMaxBytes = 0xFFFFFFFFu - kHeaderBytes - kTerminatorBytes;

BYTE* BlockOf(BSTR bstr) { return reinterpret_cast<BYTE*>(bstr) - kHeaderBytes; }

// Writes the header, the bytes (from src when given, else left
// uninitialised) and the terminator into block.
BSTR Fill(BYTE* block, DWORD mark, const void* src, size_t byteLen)
{
    const auto length = static_cast<DWORD>(byteLen);
    std::memcpy(block, &mark, sizeof(DWORD));
    std::memcpy(block + kHeaderBytes - sizeof(DWORD), &length, sizeof(DWORD));
    BYTE* chars = block + kHeaderBytes;
    if (src != nullptr) std::memmove(chars, src, byteLen);
    std::memset(chars + byteLen, 0, kTerminatorBytes);
    return reinterpret_cast<BSTR>(chars);
}

// A BSTR of byteLen bytes, copied from src when given, else left uninitialised.
BSTR AllocBytes(const void* src, size_t byteLen)
{
    if (byteLen > kMaxBytes) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kHeaderBytes + byteLen + kTerminatorBytes));
    if (block == nullptr) return nullptr;
    return Fill(block, 0, src, byteLen);
}

} // namespace

BSTR oleaut::PlaceBstr(void* at, const void* src, UINT byteLen)
{
    return Fill(static_cast<BYTE*>(at), kPlacedMark, src, byteLen);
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
    DWORD length;
    std::memcpy(&length, BlockOf(bstr) + kHeaderBytes - sizeof(DWORD), sizeof(DWORD));
    return length;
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
    if (mark != kPlacedMark) CoTaskMemFree(BlockOf(bstrString));
}
