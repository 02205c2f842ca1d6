// The process-wide count of out-of-memory results. Every allocation failure
// of the runtime passes its E_OUTOFMEMORY through CountOutOfMemory; while the
// count is nonzero the server state reads "failed". Thread-safe.
#pragma once

#include "platform/win/WinTypes.h"

// Returns hr; counts it when it is E_OUTOFMEMORY.
HRESULT CountOutOfMemory(HRESULT hr);
// Out-of-memory results counted since the process started (never reset).
DWORD GetOutOfMemoryCount();
