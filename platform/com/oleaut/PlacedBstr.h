// BSTRs placed in memory that their owner frees all at once: the strings a
// stub reads for one call live in blocks freed when the call is over.
// SysFreeString leaves such a string alone; everything else reads it as any
// other BSTR.
#pragma once

#include "platform/com/OleAuto.h"

namespace oleaut {

// The room a placed BSTR of byteLen bytes takes, a multiple of 8.
inline size_t PlacedBstrBytes(UINT byteLen) { return (size_t(8) + byteLen + sizeof(OLECHAR) + 7) & ~size_t(7); }

// Places a BSTR holding the byteLen bytes at src at `at`, which is 8-byte
// aligned and has PlacedBstrBytes(byteLen) bytes.
BSTR PlaceBstr(void* at, const void* src, UINT byteLen);

} // namespace oleaut
