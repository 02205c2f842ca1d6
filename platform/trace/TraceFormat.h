// The printf-style formatter of wide trace messages.
//
// Wide printf conventions: %s and %ls take a
// UTF-16 string (LPCWSTR), %S and %hs a UTF-8 string (LPCSTR), %c a UTF-16
// character and %C a narrow one; integers (d i u o x X with h, hh, l, ll,
// I32, I64, z), floating point (e E f F g G a A), %p and %% as usual, with
// flags, width and precision (also "*"). A null string prints "(null)"; an
// unknown conversion is copied as it stands. Reentrant.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win/WinTypes.h"

namespace trace {

std::u16string FormatTextV(LPCWSTR format, va_list args);
std::u16string FormatText(LPCWSTR format, ...);

} // namespace trace
