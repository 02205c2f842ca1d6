// Reading a whole key at once: every value, or every sub-key name, of a key
// in one transaction (or values visited one by one without a copy) and in the order enumeration gives them, for tools
// that show whole keys. Names are UTF-8; data is as stored (strings UTF-16LE).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace reg {

struct CValueRow {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A value as a listing steps over it, valid only during the visit: the name
// in UTF-8, the data as stored (not aligned for any type).
struct CValueView {
    std::string_view name;
    DWORD type = REG_NONE;
    const BYTE* data = nullptr;
    size_t size = 0;
};

// Values in first-written order; the key needs KEY_QUERY_VALUE.
LONG ListValues(HKEY key, std::vector<CValueRow>& values);
// Visits every value in first-written order straight from the stored rows,
// in one transaction, with nothing copied. visit runs with the hive held:
// it must not call the registry. An exception it throws ends the listing
// and reaches the caller.
LONG ForEachValue(HKEY key, const std::function<void(const CValueView&)>& visit);
// Sub-key names in case-insensitive order; the key needs
// KEY_ENUMERATE_SUB_KEYS.
LONG ListSubKeys(HKEY key, std::vector<std::string>& names);

} // namespace reg
