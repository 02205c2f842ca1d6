/*
 * Tests station names byte by byte and makes unprintable ones visible for messages.
 */
#include "configurator/autoconfig/PlainName.h"

#include <algorithm>
#include <cstdio>

#include "platform/win/WinString.h"

namespace configauto {

bool IsPlainName(std::string_view text)
{
    // An empty text passes, and so do spaces; bytes from 0x80 up are refused.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E && c != '.' && c != '\\' && c != ',';
    });
}

std::string ShownName(std::string_view text)
{
    const auto control = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    };
    if (win::IsWellFormed(text) && std::none_of(text.begin(), text.end(), control)) return std::string(text);
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Once one byte forces escaping, valid UTF-8 is escaped too: "é" plus a tab becomes
        // \xC3\xA9\x09. Escaping the backslash keeps a literal one distinct from an escape.
        if (byte >= 0x20 && byte <= 0x7E && c != '\\') {
            shown += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    }
    return shown;
}

} // namespace configauto
