// Global and local memory blocks (HGLOBAL, HLOCAL) of platform/win.
//
// Every block remembers its size. A GMEM_FIXED block's handle is its
// address; a GMEM_MOVEABLE block has a handle of its own and GlobalLock
// gives its address. Unknown handles fail cleanly (ERROR_INVALID_HANDLE).
// Thread-safe.
#pragma once

#include "platform/win/WinTypes.h"

using HLOCAL = void*;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Null (ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER) on failure.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Null on success, the handle on failure.
HGLOBAL GlobalFree(HGLOBAL hMem);
// The size asked for; 0 for an unknown handle.
SIZE_T GlobalSize(HGLOBAL hMem);
// The block's address (null for a zero-sized moveable block); counts locks
// of a moveable block.
LPVOID GlobalLock(HGLOBAL hMem);
// TRUE while the block stays locked; FALSE when it became unlocked (last
// error NO_ERROR) or was not locked (ERROR_NOT_LOCKED).
BOOL GlobalUnlock(HGLOBAL hMem);
// Resizes, keeping the content (zero-filled growth with GMEM_ZEROINIT). A
// moveable block keeps its handle; a fixed block may move, so the returned
// handle is the one to use. Null on failure, with the old block intact.
// GMEM_MODIFY (changing flags only) is refused with ERROR_INVALID_PARAMETER.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);
