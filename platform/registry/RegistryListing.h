// Reading a whole key at once: every value, or every sub-key name, of a key
// in one transaction and in the order enumeration gives them, for tools that
// show whole keys. Names are UTF-8; data is as stored (strings UTF-16LE).
#pragma once

#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace reg {

struct CValueRow {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Values in first-written order; the key needs KEY_QUERY_VALUE.
LONG ListValues(HKEY key, std::vector<CValueRow>& values);
// Sub-key names in case-insensitive order; the key needs
// KEY_ENUMERATE_SUB_KEYS.
LONG ListSubKeys(HKEY key, std::vector<std::string>& names);

} // namespace reg
