// The UTF-16 <-> UTF-8 conversions of WinString.h appended to a caller's
// buffer, for writers that fill one large buffer without a string per piece.
// Ill-formed input (lone surrogates, invalid UTF-8) becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace win {

void AppendUtf8(std::string& out, std::u16string_view text);
void AppendUtf16(std::u16string& out, std::string_view text);

} // namespace win
