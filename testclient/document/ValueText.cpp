/*
 * Turns a VARIANT and its OPC quality into display text, and a VARTYPE into a hint for typed
 * input. FormatValueText sends a scalar straight to FormatScalar and an array through FormatArray,
 * which calls FormatScalar per element until one fails. A false from either becomes "?", and the
 * quality is applied last.
 */
#include "testclient/document/ValueText.h"

#include <cstdio>
#include <cstring>

#include "platform/opc/OpcDa.h"
#include "platform/win/WinString.h"

namespace testclient {
namespace {

template <class T> T Load(const void* p)
{
    // A bytewise copy, so p needs no particular alignment.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class... Args> bool Append(std::string& out, const char* format, Args... args)
{
    // Longer output would be cut at 63 characters; the longest text built here, the closing
    // sentence of TypedValueHint, has 51.
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    out += text;
    return true;
}

// The text of one element of type vt at p; false for a type not shown.
bool FormatScalar(VARTYPE vt, const void* p, std::string& out)
{
    // %g keeps six significant digits, so 1234567.0 shows as 1.23457e+06. A null BSTR counts as an
    // empty string.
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
    // Counts from the array's own lower bound: with bounds 1 to 3, element 3 lies at byte (3 - 1)
    // * size. An empty array, whose upper bound is one below the lower, gives an empty text and
    // still counts as shown.
    for (LONG i = lower; i <= upper && shown; ++i) {
        if (i != lower) out += ", ";
        shown = FormatScalar(vt, bytes + size_t(i - lower) * size, out);
    }
    // Reached also when an element failed, because SafeArrayAccessData locked the array.
    SafeArrayUnaccessData(psa);
    return shown;
}

} // namespace

std::string FormatValueText(const VARIANT& value, WORD quality)
{
    std::string text;
    // &value.iVal is the start of the VARIANT's union and so serves all the scalar types. A
    // VT_BYREF value holds a pointer there instead and ends as "?".
    const bool shown = (value.vt & VT_ARRAY) ? !(value.vt & VT_BYREF) && FormatArray(value, text)
                                             : FormatScalar(value.vt, &value.iVal, text);
    // Assigned, not appended, so elements written before a failing one disappear.
    if (!shown) text = std::string(1, '?');
    switch (quality & OPC_QUALITY_MASK) {
    case OPC_QUALITY_BAD: return "Bad";
    case OPC_QUALITY_UNCERTAIN: text.append(" (uncertain)"); return text;
    default: return text;
    }
}

std::string TypedValueHint(VARTYPE type)
{
    const struct {
        VARTYPE type;
        const char* name;
        const char* text;
    } hints[] = {
        {VT_BOOL, "Bool", "True or False, or a number (0 is False)"},
        {VT_I1, "Char", "a whole number from -128 to 127"},
        {VT_UI1, "Byte", "a whole number from 0 to 255"},
        {VT_I2, "Short", "a whole number from -32768 to 32767"},
        {VT_UI2, "Word", "a whole number from 0 to 65535"},
        {VT_I4, "Long", "a whole number from -2147483648 to 2147483647"},
        {VT_INT, "Int", "a whole number from -2147483648 to 2147483647"},
        {VT_UI4, "DWord", "a whole number from 0 to 4294967295"},
        {VT_UINT, "UInt", "a whole number from 0 to 4294967295"},
        {VT_I8, "LongLong", "a whole number from -9223372036854775808 to 9223372036854775807"},
        {VT_UI8, "ULongLong", "a whole number from 0 to 18446744073709551615"},
        {VT_R4, "Float", "a number, such as 12.5"},
        {VT_R8, "Double", "a number, such as 12.5"},
        {VT_CY, "Currency", "an amount, such as 12.50"},
        {VT_DATE, "Date", "a date and time, such as 12/31/2026 1:30:00 PM"},
        {VT_BSTR, "String", "any text"},
    };
    // Only an exact match counts, so an array type such as VT_ARRAY | VT_I2 (0x2002) gets the
    // closing sentence.
    for (const auto& hint : hints)
        if (hint.type == type) return std::string("Type ") + hint.text + " (the item's type is " + hint.name + ").";
    std::string text;
    Append(text, "No typed text converts to the item's type (0x%04X).", unsigned(type));
    return text;
}

} // namespace testclient
