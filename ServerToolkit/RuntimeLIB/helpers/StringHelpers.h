// Task-allocator copies of the runtime's wide strings, and the scan of
// command-line switches. Reentrant.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

// A task-allocator copy of text in *out. With emptyAsNull an empty text
// gives a null pointer. E_OUTOFMEMORY (counted) when the copy cannot be had;
// *out is null then.
HRESULT StringToCoTaskMem(std::u16string_view text, LPWSTR* out, bool emptyAsNull = false);
// Frees the task-allocator string in *inout (when not null) and puts a copy
// of text in its place.
HRESULT ReplaceCoTaskMemString(std::u16string_view text, LPWSTR* inout);
// Copies a task-allocator string and frees it; null gives an empty text.
std::u16string StringFromCoTaskMem(LPWSTR text);

// The position just after the first character of text that is one of chars
// (whole UTF-8 characters are compared), or null when there is none.
LPCSTR FindFirstOfChars(LPCSTR text, LPCSTR chars);
