#include "testclient/document/ValueText.h"

#include <cstdio>
#include <cstring>

#include "platform/opc/OpcDa.h"
#include "platform/win/WinString.h"

namespace testclient {
namespace {

template <class T> T Load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class... Args> bool Append(std::string& out, const char* format, Args... args)
{
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    out += text;
    return true;
}

// The text of one element of type vt at p; false for a type not shown.
bool FormatScalar(VARTYPE vt, const void* p, std::string& out)
{
    switch (vt) {
    case VT_I2: return Append(out, "%hd", Load<SHORT>(p));
    case VT_I4: return Append(out, "%d", int(Load<LONG>(p)));
    case VT_R4: return Append(out, "%g", double(Load<FLOAT>(p)));
    case VT_R8: return Append(out, "%g", Load<DOUBLE>(p));
    case VT_UI1: return Append(out, "%hd", short(Load<BYTE>(p)));
    case VT_BOOL: out += Load<VARIANT_BOOL>(p) != 0 ? "On" : "Off"; return true;
    case VT_BSTR:
        if (const BSTR v = Load<BSTR>(p)) out += win::Utf16ToUtf8(std::u16string_view(v, SysStringLen(v)));
        return true;
    default: return false;
    }
}

bool FormatArray(const VARIANT& value, std::string& out)
{
    SAFEARRAY* psa = value.parray;
    const VARTYPE vt = value.vt & VT_TYPEMASK;
    LONG lower = 0, upper = -1;
    if (psa == nullptr || SafeArrayGetDim(psa) < 1 || FAILED(SafeArrayGetLBound(psa, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(psa, 1, &upper)))
        return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &data))) return false;
    const auto* bytes = static_cast<const BYTE*>(data);
    const ULONG size = SafeArrayGetElemsize(psa);
    bool shown = true;
    for (LONG i = lower; i <= upper && shown; ++i) {
        if (i != lower) out += ", ";
        shown = FormatScalar(vt, bytes + size_t(i - lower) * size, out);
    }
    SafeArrayUnaccessData(psa);
    return shown;
}

} // namespace

std::string FormatValueText(const VARIANT& value, WORD quality)
{
    std::string text;
    const bool shown = (value.vt & VT_ARRAY) ? !(value.vt & VT_BYREF) && FormatArray(value, text)
                                             : FormatScalar(value.vt, &value.iVal, text);
    if (!shown) text = std::string(1, '?');
    switch (quality & OPC_QUALITY_MASK) {
    case OPC_QUALITY_BAD: return "Bad";
    case OPC_QUALITY_UNCERTAIN: text.append(" (uncertain)"); return text;
    default: return text;
    }
}

} // namespace testclient
