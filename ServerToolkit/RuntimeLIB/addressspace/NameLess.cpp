/*
 * Orders names by UTF-16 code unit, exactly or with A to Z folded, as the runtime setting says.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/NameLess.h"

#include <algorithm>

#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"

namespace {

char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

} // namespace

int CompareNames(std::u16string_view a, std::u16string_view b)
{
    // Read on each call: names sorted under one setting may be out of order under the other.
    if (CRuntimeSettings::NamesCaseSensitive()) return a.compare(b);
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue; // most characters of names being compared agree
        const char16_t x = FoldAscii(a[i]);
        const char16_t y = FoldAscii(b[i]);
        // Folding to lower case puts "_" (0x5F) before "B" (0x62 once folded).
        if (x != y) return x < y ? -1 : 1;
    }
    // The shorter name's terminator orders before any character.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool NameLess(LPCWSTR a, LPCWSTR b)
{
    // Null counts as empty, so neither of null and "" is less.
    return CompareNames(a ? std::u16string_view(a) : std::u16string_view(),
                        b ? std::u16string_view(b) : std::u16string_view()) < 0;
}
