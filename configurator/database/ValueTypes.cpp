/*
 * Converts between stored database values, automation variants and the text of column defaults.
 * Stored values become variants of the column's type, with VT_EMPTY standing for both null and a
 * failed conversion. Coercion of an existing variant works in place and funnels into one routine
 * that throws CUserException on failure, with or without a message to the user; a wrapper turns
 * that exception into a bool. Default texts are classified by trial, in a fixed order, and yield a
 * string, a bool, the current date or nothing. No state is kept between calls.
 */
#include "configurator/database/ValueTypes.h"

#include <algorithm>
#include <cstdlib>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "platform/db/DbVariant.h"
#include "platform/win/WinError.h"
#include "platform/win/WinString.h"
#include "platform/win/WinTime.h"

using configuiseam::FormatConfigString;
using configuiseam::ShowError;

namespace configdb {

// Never reports a failure: a null, an unmapped type and a failed conversion all return VT_EMPTY,
// so the caller can't tell them apart. Blobs ignore the requested type and go out as
// DbValueToVariant builds them.
CComVariant RawValueToVariant(const db::CDbValue& value, DBTYPE type)
{
    CComVariant out;
    if (value.IsNull()) return out;
    if (value.Type() == db::DbValueType::Blob) {
        if (FAILED(db::DbValueToVariant(value, &out))) out.Clear();
        return out;
    }
    // The common bindings directly; anything else through the automation
    // conversion of the stored value.
    if (type == DBTYPE_I4 && value.Type() == db::DbValueType::Integer) {
        out = static_cast<int>(static_cast<LONG>(value.GetInteger()));
        return out;
    }
    if (type == DBTYPE_BOOL && value.Type() == db::DbValueType::Integer) {
        out = value.GetInteger() != 0;
        return out;
    }
    if ((type == DBTYPE_STR || type == DBTYPE_WSTR) && value.Type() == db::DbValueType::Text) {
        const std::u16string& text = value.GetText();
        // The type tag is set only after the allocation, so a failed allocation leaves a valid
        // VT_EMPTY instead of a VT_BSTR with a null pointer.
        out.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
        out.vt = out.bstrVal ? VT_BSTR : VT_EMPTY;
        return out;
    }
    CComVariant raw;
    if (FAILED(db::DbValueToVariant(value, &raw))) return out;
    if (type == DBTYPE_VARIANT) return raw;
    const VARTYPE target = DbTypeToVarType(type);
    if (target == VT_EMPTY || (target & VT_ARRAY)) return out;
    // Goes through VT_I4 so that any nonzero number counts as true: the text "5" becomes 5, then
    // VARIANT_TRUE.
    if (target == VT_BOOL) {
        if (FAILED(VariantChangeType(&raw, &raw, 0, VT_I4))) return out;
        out = raw.lVal != 0;
        return out;
    }
    if (FAILED(VariantChangeType(&out, &raw, 0, target))) out.Clear();
    return out;
}

CComVariant MakeByteArray(std::vector<BYTE> bytes)
{
    CComVariant out;
    if (FAILED(db::DbValueToVariant(db::CDbValue::Blob(std::move(bytes)), &out))) out.Clear();
    return out;
}

// Accepts only a one-dimensional array of one-byte elements with lower bound 0, held directly and
// not by reference. On false, bytes is empty, because it is cleared before any check.
bool GetByteArray(const VARIANT& value, std::vector<BYTE>& bytes)
{
    bytes.clear();
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || value.parray == nullptr) return false;
    SAFEARRAY* array = value.parray;
    LONG lower = 0, upper = -1;
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1 ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) || lower != 0 || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return false;
    void* data = nullptr;
    // An upper bound of -1 means an array without elements, which is a success with no bytes.
    // Otherwise the count is upper + 1, so bounds 0 to 3 copy 4 bytes.
    if (upper < 0) return true;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    const auto* first = static_cast<const BYTE*>(data);
    bytes.assign(first, first + (size_t(upper) + 1));
    SafeArrayUnaccessData(array);
    return true;
}

std::string VarTypeName(VARTYPE type)
{
    static const char* const kLow[] = {"VT_EMPTY", "VT_NULL", "VT_I2",      "VT_I4",      "VT_R4",
                                       "VT_R8",    "VT_CY",   "VT_DATE",    "VT_BSTR",    "VT_DISPATCH",
                                       "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL"};
    static const char* const kMid[] = {
        "VT_I1",   "VT_UI1",     "VT_UI2", "VT_UI4",       "VT_I8",     "VT_UI8",         "VT_INT",   "VT_UINT",
        "VT_VOID", "VT_HRESULT", "VT_PTR", "VT_SAFEARRAY", "VT_CARRAY", "VT_USERDEFINED", "VT_LPSTR", "VT_LPWSTR"};
    static const char* const kHigh[] = {
        "VT_FILETIME",      "VT_BLOB",        "VT_STREAM", "VT_STORAGE", "VT_STREAMED_OBJECT",
        "VT_STORED_OBJECT", "VT_BLOB_OBJECT", "VT_CF",     "VT_CLSID"};
    // The tables are indexed by type number less the start of their range, so 17 gives kMid[1],
    // "VT_UI1"; their order must not change. Numbers in the gaps, such as 15, and combined values
    // such as VT_ARRAY | VT_UI1 end as "Undefined type".
    if (type <= 14) return kLow[type];
    if (type >= 16 && type <= 31) return kMid[type - 16];
    if (type >= 64 && type <= 72) return kHigh[type - 64];
    switch (type) {
    case VT_RECORD: return "VT_RECORD";
    case VT_BSTR_BLOB: return "VT_BSTR_BLOB";
    case VT_VECTOR: return "VT_VECTOR";
    case VT_ARRAY: return "VT_ARRAY";
    case VT_BYREF: return "VT_BYREF";
    case VT_RESERVED: return "VT_RESERVED";
    case VT_ILLEGAL: return "VT_ILLEGAL";
    default: return "Undefined type";
    }
}

// Converts in place and throws CUserException on failure whether or not report is set; report only
// controls the message.
void ChangeTypeOrReport(VARIANT& value, VARTYPE type, bool report)
{
    if (value.vt == type) return;
    const HRESULT hr = VariantChangeType(&value, &value, 0, type);
    if (SUCCEEDED(hr)) return;
    if (report) {
        std::string valueText;
        // When the target is VT_BSTR, the text conversion is the one that just failed, so the
        // message goes out without the value.
        if (type != VT_BSTR) {
            CComVariant text;
            if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal)
                valueText = win::Utf16ToUtf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
        }
        std::string message =
            FormatConfigString(50019, VarTypeName(value.vt).c_str(), VarTypeName(type).c_str(), valueText.c_str());
        message += "\n" + win::SystemMessageText(DWORD(hr));
        ShowError(message);
    }
    throw CUserException();
}

void CoerceVariant(VARIANT& value, VARTYPE type, bool report)
{
    if (type == VT_VARIANT || value.vt == type) return;
    // VARIANT_TRUE is stored as -1, so a bool is first rewritten as the integer 1 or 0; otherwise
    // true would reach a numeric target as -1.
    if (value.vt == VT_BOOL) {
        const bool isTrue = value.boolVal != VARIANT_FALSE;
        VariantClear(&value);
        value.vt = VT_I4;
        value.lVal = isTrue ? 1 : 0;
    }
    // A bool target is reached through an integer normalized to -1 or 0, the two VARIANT_BOOL
    // values: 7 becomes -1, then VARIANT_TRUE.
    if (type == VT_BOOL) {
        ChangeTypeOrReport(value, VT_I4, report);
        if (value.lVal != 0) value.lVal = -1;
    }
    ChangeTypeOrReport(value, type, report);
}

// Shows no message. After false the value may already have changed, for example from a bool to
// VT_I4, so don't rely on its old type.
bool TryCoerceVariant(VARIANT& value, VARTYPE type)
{
    try {
        CoerceVariant(value, type, false);
        return true;
    } catch (const CUserException&) {
        return false;
    }
}

// Doesn't convert: a variant other than a string gives empty text, as does a null string.
std::string VariantText(const VARIANT& value)
{
    if (value.vt != VT_BSTR || value.bstrVal == nullptr) return {};
    return win::Utf16ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
}

DATE CurrentLocalDate()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    DOUBLE date = 0;
    SystemTimeToVariantTime(&now, &date);
    return date;
}

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool ParseBoolLiteral(std::string_view text, bool& value)
{
    if (win::EqualNoCase(text, "True") || win::EqualNoCase(text, "Yes")) {
        value = true;
        return true;
    }
    if (win::EqualNoCase(text, "False") || win::EqualNoCase(text, "No")) {
        value = false;
        return true;
    }
    return false;
}

// The forms of "now" that a default may hold: Date()+Time(), Getdate(),
// Now(), and the expression the template writes (an OLE date in local time),
// each with or without enclosing parentheses.
bool ParseDateLiteral(std::string_view text)
{
    while (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = Trim(text.substr(1, text.size() - 2));
    // Parentheses around the whole text are already stripped, so "((Getdate()))" matches, while
    // the call's own pair stays. Apart from case the match is exact, including spaces.
    return win::EqualNoCase(text, "Date()+Time()") || win::EqualNoCase(text, "Getdate()") ||
           win::EqualNoCase(text, "Now()") || win::EqualNoCase(text, "julianday('now', 'localtime') - 2415018.5");
}

bool IsNumber(std::string_view text)
{
    // Short plain integers, the common default, need no conversion.
    std::string_view digits = text.substr(!text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0);
    // Nine digits always fit in 32 bits. A lone sign leaves no digits and falls through to the
    // conversion, as does "1.5".
    if (!digits.empty() && digits.size() <= 9 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    CComVariant in(CComBSTR(win::Utf8ToUtf16(text)));
    CComVariant out;
    return SUCCEEDED(VariantChangeType(&out, &in, 0, VT_R8));
}

} // namespace

// The order of the tests matters: quoted text comes first, so 'True' in quotes stays a string
// while a bare True becomes a bool.
CComVariant EvaluateColumnDefault(std::string_view text)
{
    CComVariant value;
    text = Trim(text);
    if (text.empty()) return value;
    // The length check keeps a single quote character from serving as both opening and closing
    // quote.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        const char quote = text.front();
        std::string inner;
        std::string_view body = text.substr(1, text.size() - 2);
        for (size_t i = 0; i < body.size(); ++i) {
            inner += body[i];
            // A doubled quote stands for one, so 'it''s' yields it's.
            if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote) ++i;
        }
        value = inner.c_str();
        return value;
    }
    bool flag = false;
    if (ParseBoolLiteral(text, flag)) {
        value = flag;
        return value;
    }
    if (ParseDateLiteral(text)) {
        value = CComVariant(CurrentLocalDate(), VT_DATE);
        return value;
    }
    if (IsNumber(text)) {
        // A number is returned as its text, in a VT_BSTR; converting it to the column's type is
        // left to the caller.
        value = std::string(text).c_str();
        return value;
    }
    // An expression of no known form gives VT_EMPTY, the same result as an empty default.
    return value;
}

} // namespace configdb
