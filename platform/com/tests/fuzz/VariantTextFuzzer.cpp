// libFuzzer target: texts that become values, as a client's written value
// or a stored text does: dates, numbers of every width, currency, decimals
// and booleans, through VariantChangeType from a BSTR. The first byte picks
// the type, the rest is UTF-8 text. A value that was read turns back into a
// text that reads as the same value: its text form is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/oleaut/OleAuto.h"
#include "platform/win/WinString.h"

namespace {

constexpr VARTYPE kTypes[] = {VT_DATE, VT_I1,  VT_I2,   VT_I4, VT_I8, VT_UI1, VT_UI2,     VT_UI4,
                              VT_UI8,  VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY,  VT_DECIMAL, VT_BOOL};

// The value of text as type vt, and its text again; false when text is no
// such value.
bool Convert(const std::u16string& text, VARTYPE vt, std::u16string& back)
{
    VARIANT in, value, out;
    VariantInit(&in);
    VariantInit(&value);
    VariantInit(&out);
    in.vt = VT_BSTR;
    in.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    bool ok = SUCCEEDED(VariantChangeType(&value, &in, 0, vt)) && value.vt == vt &&
              SUCCEEDED(VariantChangeType(&out, &value, 0, VT_BSTR)) && out.vt == VT_BSTR;
    if (ok) back.assign(out.bstrVal, SysStringLen(out.bstrVal));
    VariantClear(&in);
    VariantClear(&value);
    VariantClear(&out);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const VARTYPE vt = kTypes[data[0] % std::size(kTypes)];
    const std::u16string text = win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    std::u16string first, second;
    if (!Convert(text, vt, first)) return 0;
    if (!Convert(first, vt, second) || second != first) std::abort();

    // The date parser's own entry, with a terminated copy of the text.
    DATE date = 0;
    VarDateFromStr(text.c_str(), 0, 0, &date);
    return 0;
}
