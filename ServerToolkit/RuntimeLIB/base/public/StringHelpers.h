// Task-allocator copies of the runtime's wide strings, and the scan of
// command-line switches. Reentrant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinTypes.h"

// A task-allocator copy of text in *out. With emptyAsNull an empty text
// gives a null pointer. E_OUTOFMEMORY (counted) when the copy cannot be had;
// *out is null then.
HRESULT StringToCoTaskMem(std::u16string_view text, LPWSTR* out, bool emptyAsNull = false);
// Frees the task-allocator string in *inout (when not null) and puts a copy
// of text in its place.
HRESULT ReplaceCoTaskMemString(std::u16string_view text, LPWSTR* inout);
// A task-allocator array of task-allocator copies of texts in *out (null for
// none). On failure nothing is left allocated and *out is null.
HRESULT StringsToCoTaskMem(const std::vector<std::u16string>& texts, LPWSTR** out);
// Frees count task-allocator strings and the array that holds them.
void FreeCoTaskMemStrings(DWORD count, LPWSTR* texts);
// The text of a wide string that may be null (null reads as empty).
inline std::u16string TextOrEmpty(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}
// Copies a task-allocator string and frees it; null gives an empty text.
std::u16string StringFromCoTaskMem(LPWSTR text);

// The position just after the first character of text that is one of chars
// (whole UTF-8 characters are compared), or null when there is none.
LPCSTR FindFirstOfChars(LPCSTR text, LPCSTR chars);
