/*
 * Converts column values to attribute text, gives the XDR type names that go with them, and
 * translates between bytes and hexadecimal text. XmlValueText picks the form by the VARIANT's type
 * and hands dates, reals and byte arrays to the helpers here.
 */
#include "configurator/io/XmlValueText.h"

#include <charconv>
#include <cstdio>

#include "platform/win/WinString.h"

namespace configio {

std::string XmlDateText(const SYSTEMTIME& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return text;
}

namespace {
template <class T> std::string ShortestText(T value)
{
    char text[64];
    // Called with the value's own type: a float 0.1 gives "0.1", whereas widened to double it
    // would give 0.10000000149011612. The buffer holds the shortest form of any float or double.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
} // namespace

std::optional<std::string> XmlValueText(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: return std::nullopt;
    case VT_BOOL: return std::string(value.boolVal ? "1" : "0");
    case VT_DATE: {
        SYSTEMTIME time{};
        if (!VariantTimeToSystemTime(value.date, &time)) return std::nullopt;
        return XmlDateText(time);
    }
    case VT_R4: return ShortestText(value.fltVal);
    case VT_R8: return ShortestText(value.dblVal);
    case VT_BSTR:
        // The length comes from the BSTR itself, so embedded null characters are kept; a null BSTR
        // counts as an empty string, which still gives an attribute.
        return win::Utf16ToUtf8(value.bstrVal ? std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))
                                              : std::u16string_view());
    case VT_ARRAY | VT_UI1: {
        std::vector<BYTE> bytes;
        void* data = nullptr;
        LONG lower = 0, upper = -1;
        if (SafeArrayGetLBound(value.parray, 1, &lower) != S_OK ||
            SafeArrayGetUBound(value.parray, 1, &upper) != S_OK || SafeArrayAccessData(value.parray, &data) != S_OK)
            return std::nullopt;
        // Both bounds are inclusive: 0 and 3 make 4 bytes, and an empty array with 0 and -1 makes
        // none. The bytes are copied out so that the array can be unlocked before encoding.
        bytes.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + (upper - lower + 1));
        SafeArrayUnaccessData(value.parray);
        return HexEncode(bytes);
    }
    default: {
        CComVariant text;
        if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return std::nullopt;
        return win::Utf16ToUtf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
    }
    }
}

std::string HexEncode(const std::vector<BYTE>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (BYTE b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Accepts both letter cases. On failure bytes is left empty, without the part decoded so far; an
// empty text succeeds with no bytes.
bool HexDecode(std::string_view text, std::vector<BYTE>& bytes)
{
    bytes.clear();
    if (text.size() % 2 != 0) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            bytes.clear();
            return false;
        }
        // "4F" gives 4 << 4 | 15, which is 79.
        bytes.push_back(BYTE(high << 4 | low));
    }
    return true;
}

const char* VarTypeToXdrType(VARTYPE type)
{
    switch (type) {
    case VT_I2: return "i2";
    case VT_I4: return "i4";
    case VT_R4: return "r4";
    case VT_R8: return "r8";
    case VT_CY: return "number";
    case VT_DATE: return "dateTime.tz";
    case VT_BOOL: return "boolean";
    case VT_I1: return "i1";
    case VT_UI1: return "ui1";
    case VT_UI2: return "ui2";
    case VT_UI4: return "ui4";
    // Types without a case of their own, byte arrays among them, are declared as strings.
    default: return "string";
    }
}

} // namespace configio
