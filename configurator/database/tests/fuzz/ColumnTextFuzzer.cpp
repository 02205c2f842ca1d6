// libFuzzer target: a text read from a database file, taken as a column
// default, as a stored name and as the text of an enumerated column. None
// of them may read outside the text, and a default never becomes SQL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "configurator/database/CDataAccessBase.h"
#include "configurator/database/CEnumConversions.h"
#include "configurator/database/ValueTypes.h"

using namespace configdb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CComVariant value = EvaluateColumnDefault(text);
    if (value.vt == VT_BSTR) VariantText(value);
    ResolveResourceName(text);
    CEnumConversions enums;
    CComVariant stored(text.c_str());
    enums.Convert(false, stored, "AlarmValue", 40500);
    return 0;
}
