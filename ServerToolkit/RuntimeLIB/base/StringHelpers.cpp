/*
 * Copies UTF-16 texts to and from COM task memory and searches narrow strings by whole UTF-8
 * characters. Results go to the caller, who frees them with CoTaskMemFree, or FreeCoTaskMemStrings
 * for an array. The copying functions clear their output first, so it stays null on failure, and
 * allocation failures are counted.
 */
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"

#include <cstring>

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

// Bytes of the UTF-8 character that starts with lead (1 for a stray byte).
size_t Utf8Length(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The length of the character at p, never past its terminating zero.
size_t CharLength(LPCSTR p)
{
    // A truncated character is cut short at the zero: lead byte 0xE2 followed directly by the
    // terminator has length 1, not 3.
    size_t n = Utf8Length(static_cast<unsigned char>(*p));
    for (size_t i = 1; i < n; ++i)
        if (p[i] == 0) return i;
    return n;
}

} // namespace

HRESULT StringToCoTaskMem(std::u16string_view text, LPWSTR* out, bool emptyAsNull)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (text.empty() && emptyAsNull) return S_OK;
    auto copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    // An empty view may have no data at all.
    if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    copy[text.size()] = 0;
    *out = copy;
    return S_OK;
}

HRESULT ReplaceCoTaskMemString(std::u16string_view text, LPWSTR* inout)
{
    if (inout == nullptr) return E_POINTER;
    // The old string is freed before the copy is made, so text must not point into it.
    CoTaskMemFree(*inout);
    *inout = nullptr;
    return StringToCoTaskMem(text, inout);
}

HRESULT StringsToCoTaskMem(const std::vector<std::u16string>& texts, LPWSTR** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (texts.empty()) return S_OK;
    auto array = static_cast<LPWSTR*>(CoTaskMemAlloc(texts.size() * sizeof(LPWSTR)));
    if (array == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    for (size_t i = 0; i < texts.size(); ++i) {
        HRESULT hr = StringToCoTaskMem(texts[i], &array[i]);
        if (FAILED(hr)) {
            // Only the i strings before the failed one exist; they are freed together with the
            // array.
            FreeCoTaskMemStrings(DWORD(i), array);
            return hr;
        }
    }
    *out = array;
    return S_OK;
}

void FreeCoTaskMemStrings(DWORD count, LPWSTR* texts)
{
    if (texts == nullptr) return;
    for (DWORD i = 0; i < count; ++i) CoTaskMemFree(texts[i]);
    CoTaskMemFree(texts);
}

std::u16string StringFromCoTaskMem(LPWSTR text)
{
    // Takes ownership of text, which is freed after copying; null gives an empty string.
    std::u16string copy = text ? std::u16string(text) : std::u16string();
    CoTaskMemFree(text);
    return copy;
}

LPCSTR FindFirstOfChars(LPCSTR text, LPCSTR chars)
{
    if (text == nullptr || chars == nullptr) return nullptr;
    for (LPCSTR p = text; *p;) {
        size_t n = CharLength(p);
        for (LPCSTR c = chars; *c;) {
            size_t m = CharLength(c);
            // Returns the position after the match: "a,b" searched for "," gives "b". A match at
            // the very end gives the terminating zero, not null.
            if (m == n && std::memcmp(p, c, n) == 0) return p + n;
            c += m;
        }
        p += n;
    }
    return nullptr;
}
