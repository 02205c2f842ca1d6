#include "configurator/database/ShownText.h"

namespace configdb {

namespace {

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string ShownText(std::string_view text, size_t maxChars)
{
    if (text.size() <= maxChars) return std::string(text);
    if (maxChars == 0) return {};
    // Where character maxChars + 1 starts, if there is one.
    size_t characters = 0;
    size_t end = 0;
    for (; end < text.size(); ++end) {
        if (IsContinuation(text[end])) continue;
        if (characters == maxChars) break;
        ++characters;
    }
    if (end == text.size()) return std::string(text);
    // One character less, to make room for the ellipsis.
    do --end;
    while (end > 0 && IsContinuation(text[end]));
    return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

} // namespace configdb
