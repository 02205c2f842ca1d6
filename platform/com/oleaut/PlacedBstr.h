// BSTR blocks, and BSTRs placed in memory that their owner frees all at
// once: the strings a stub reads for one call live in blocks freed when the
// call is over. SysFreeString leaves such a string alone; everything else
// reads it as any other BSTR. Inline, so that a stub places hundreds of
// strings without a call each.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/com/oleaut/OleAuto.h"

namespace oleaut {

// A BSTR block: an 8-byte header whose last 4 bytes hold the length in
// bytes, then the characters, then two zero bytes. The first 4 header bytes
// are 0, or kPlacedBstrMark for a placed string.
inline constexpr size_t kBstrHeaderBytes = 8;
inline constexpr DWORD kPlacedBstrMark = 0x50424C44;

// The room a BSTR block of byteLen bytes takes, a multiple of 8. Every
// block, placed or allocated, has at least this room, so that the
// characters of any BSTR may be read in whole 8-byte words up to the word
// that holds its last byte.
inline size_t PlacedBstrBytes(size_t byteLen)
{
    return (kBstrHeaderBytes + byteLen + sizeof(OLECHAR) + 7) & ~size_t(7);
}

// Strings up to this many bytes are copied a word at a time.
inline constexpr size_t kWordCopyBytes = 32;

// The bytes a word copy of byteLen bytes reads and writes.
inline size_t WordCopyBytes(size_t byteLen)
{
    return (byteLen + 7) & ~size_t(7);
}

// Copies byteLen bytes (at most kWordCopyBytes) in whole words: src and dst
// both have WordCopyBytes(byteLen) bytes; the bytes past byteLen are
// copied as they are.
inline void CopyWords(void* dst, const void* src, size_t byteLen)
{
    constexpr size_t kWord = sizeof(uint64_t);
    for (size_t i = 0; i < byteLen; i += kWord) {
        uint64_t word;
        std::memcpy(&word, static_cast<const BYTE*>(src) + i, kWord);
        std::memcpy(static_cast<BYTE*>(dst) + i, &word, kWord);
    }
}

// Writes a BSTR block at `block` with the given mark and the byteLen bytes
// at src (left uninitialised when src is null).
inline BSTR FillBstr(void* block, DWORD mark, const void* src, size_t byteLen)
{
    auto* p = static_cast<BYTE*>(block);
    const auto length = static_cast<DWORD>(byteLen);
    std::memcpy(p, &mark, sizeof(DWORD));
    std::memcpy(p + kBstrHeaderBytes - sizeof(DWORD), &length, sizeof(DWORD));
    BYTE* chars = p + kBstrHeaderBytes;
    if (src != nullptr) std::memmove(chars, src, byteLen);
    std::memset(chars + byteLen, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(chars);
}

// Places a BSTR holding the byteLen bytes at src at `at`, which is 8-byte
// aligned and has PlacedBstrBytes(byteLen) bytes.
inline BSTR PlaceBstr(void* at, const void* src, UINT byteLen)
{
    return FillBstr(at, kPlacedBstrMark, src, byteLen);
}

// As FillBstr, for a source of which srcBytes (at least byteLen) may be
// read into a block of blockBytes: a short string is copied in whole words,
// past its end within both, and the terminator then ends it.
inline BSTR FillBstrFrom(void* block, DWORD mark, const void* src, UINT byteLen, size_t srcBytes, size_t blockBytes)
{
    const size_t words = WordCopyBytes(byteLen);
    if (byteLen > kWordCopyBytes || srcBytes < words || blockBytes < kBstrHeaderBytes + words)
        return FillBstr(block, mark, src, byteLen);
    auto* p = static_cast<BYTE*>(block);
    const uint64_t header = uint64_t(mark) | (uint64_t(byteLen) << 32);
    std::memcpy(p, &header, sizeof header);
    BYTE* chars = p + kBstrHeaderBytes;
    CopyWords(chars, src, byteLen);
    std::memset(chars + byteLen, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(chars);
}

// As PlaceBstr, for a source of which srcBytes may be read.
inline BSTR PlaceBstrFrom(void* at, const void* src, UINT byteLen, size_t srcBytes)
{
    return FillBstrFrom(at, kPlacedBstrMark, src, byteLen, srcBytes, PlacedBstrBytes(byteLen));
}

// SysAllocStringByteLen for a source of which srcBytes may be read (a
// string in a received frame).
BSTR AllocBstrFrom(const void* src, UINT byteLen, size_t srcBytes);

// A new copy of a BSTR that is not null; null when out of memory.
BSTR CopyBstr(BSTR s);

// Clears n VARIANTs in one call: numbers and strings without a call each.
void ClearVariants(VARIANT* p, size_t n);

// The byte length of a BSTR that is not null, from its prefix.
inline UINT BstrByteLen(BSTR s)
{
    DWORD length;
    std::memcpy(&length, reinterpret_cast<const BYTE*>(s) - sizeof(DWORD), sizeof length);
    return length;
}

} // namespace oleaut
