// UTF-16 <-> UTF-8 conversions and ASCII case-insensitive comparisons; the
// narrow ("A") strings of the platform layer are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace win {

// Ill-formed input (lone surrogates, invalid UTF-8) becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
inline std::string Utf16ToUtf8(LPCWSTR text)
{
    return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}
inline std::u16string Utf8ToUtf16(LPCSTR text)
{
    return text ? Utf8ToUtf16(std::string_view(text)) : std::u16string();
}

// False for ill-formed text: lone surrogates, invalid UTF-8.
bool IsWellFormed(std::u16string_view text);
bool IsWellFormed(std::string_view text);

inline char16_t AsciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
inline char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
inline char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
inline char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

// <0, 0, >0 like wcsicmp, folding ASCII letters only.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}
inline bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Length of a zero-terminated UTF-16 string (wcslen).
inline size_t StrLen(LPCWSTR s)
{
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

} // namespace win
