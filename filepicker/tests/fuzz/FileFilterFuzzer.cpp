// libFuzzer target: the Filter text a script gives DoModal, as the UTF-16
// code units of its BSTR (an odd last byte is dropped). Every entry has a
// description, no piece keeps a "?", no glob is empty or holds a ";", and
// the wildcard for the dialog has exactly one "|" between pieces, so that wx
// reads back as many entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "filepicker/FileFilter.h"
#include "platform/win/WinString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += char16_t(data[i] | data[i + 1] << 8);
    const std::vector<CFileFilter> filters = ParseFileFilter(win::Utf16ToUtf8(text));
    const std::string wildcard = WildcardOf(filters);
    const size_t bars = size_t(std::count(wildcard.begin(), wildcard.end(), '|'));
    if (bars != (filters.empty() ? 0 : 2 * filters.size() - 1)) __builtin_trap();
    for (const CFileFilter& f : filters) {
        if (f.description.empty() || f.description.find('?') != std::string::npos) __builtin_trap();
        for (const std::string& glob : f.patterns)
            if (glob.empty() || glob.find_first_of("?;") != std::string::npos) __builtin_trap();
    }
    return 0;
}
