// How column values become attribute texts of the XML configuration file
// and how its data types are named.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/oleaut/ComVariant.h"

namespace configio {

// "%04d-%02d-%02dT%02d:%02d:%02d", no time zone.
std::string XmlDateText(const SYSTEMTIME& time);

// The attribute text of a stored value: a Boolean "1" or "0", a date as
// XmlDateText, a real the shortest text that reads back equal (decimal
// point, no grouping), a byte array its "%02X" bytes, anything else its
// automation text. None for an empty or null value, which gives no
// attribute.
std::optional<std::string> XmlValueText(const VARIANT& value);

// Every byte as two upper-case hexadecimal digits, no separator.
std::string HexEncode(const std::vector<BYTE>& bytes);
// The bytes of such a text; false for an odd length or a non-hex digit.
bool HexDecode(std::string_view text, std::vector<BYTE>& bytes);

// The data type name of a VARIANT type: "i4", "boolean" ... "string".
const char* VarTypeToXdrType(VARTYPE type);

} // namespace configio
