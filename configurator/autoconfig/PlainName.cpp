#include "configurator/autoconfig/PlainName.h"

#include <algorithm>

namespace configauto {

bool IsPlainName(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E && c != '.' && c != '\\' && c != ',';
    });
}

}  // namespace configauto
