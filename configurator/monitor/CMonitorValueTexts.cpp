/*
 * Turns the raw readings of an OPC item into display text: VARIANT values, time stamps and the bit
 * fields of a quality word, whose wording is fetched by number from the string table. FormatValue
 * and FormatArray work together by recursion: an array goes to FormatArray, which has
 * FormatElement make each element a value of its own and pass it back to FormatValue, so an array
 * inside a VARIANT element comes out as nested brackets. Nothing is kept between calls.
 */
#include "configurator/monitor/CMonitorValueTexts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "configurator/uiseam/ConfigStrings.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/opc/OpcDa.h"
#include "platform/win/WinString.h"
#include "platform/win/WinTime.h"

namespace configmonitor {

using configuiseam::LoadConfigString;

namespace {

// FormatTimestamp tests both the UTC and the local year against this, since the shift to local
// time can cross into the next year.
constexpr WORD kLastYear = 30827;

// One element of an array as a value of its own: a copy for an array of
// VARIANT, else the element's bytes under the array's type (not owned).
bool FormatElement(SAFEARRAY* array, VARTYPE baseType, LONG index, std::string& text)
{
    // SafeArrayGetElement makes a deep copy of the VARIANT, which CComVariant frees on return.
    if (baseType == VT_VARIANT) {
        CComVariant element;
        if (FAILED(SafeArrayGetElement(array, &index, &element))) return false;
        return CMonitorValueTexts::FormatValue(element, text);
    }
    void* data = nullptr;
    // The pointer leads into the array's own memory. The plain VARIANT below is not cleared
    // afterwards, because a string in it still belongs to the array.
    if (FAILED(SafeArrayPtrOfIndex(array, &index, &data))) return false;
    VARIANT element;
    std::memset(&element, 0, sizeof(element));
    const size_t size = SafeArrayGetElemsize(array);
    // A DECIMAL lies over the whole VARIANT, the type field included, so the type has to be set
    // after the copy and not before it.
    if (baseType == VT_DECIMAL)
        std::memcpy(&element.decVal, data, std::min(size, sizeof(DECIMAL)));
    else
        std::memcpy(&element.llVal, data, std::min(size, sizeof(element.llVal) * 2));
    element.vt = baseType;
    return CMonitorValueTexts::FormatValue(element, text);
}

bool FormatArray(const VARIANT& value, std::string& text)
{
    // An array by reference has one more pointer to follow. A null at either level counts as an
    // empty array.
    SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr) : value.parray;
    const UINT dims = array ? SafeArrayGetDim(array) : 1;
    if (dims > 1) {
        text = LoadConfigString(50294);
        return true;
    }
    // These bounds make the loop below run zero times when there is no array, and the text is then
    // just the two brackets.
    LONG lower = 0;
    LONG upper = -1;
    if (array) {
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
    }
    const VARTYPE baseType = VARTYPE(value.vt & VT_TYPEMASK);
    std::string result = "[ ";
    for (LONG i = lower; i <= upper; ++i) {
        std::string element;
        FormatElement(array, baseType, i, element); // an element without text shows empty
        // The separator goes before each element but the first, so 1, 2 and 3 give "[ 1; 2; 3 ]".
        if (i != lower) result += "; ";
        result += element;
    }
    result += " ]";
    // Only a lower bound other than 0 is told, as the reader would otherwise count from 0. The
    // number replaces "%ld" by search, so a string without that mark is shown as it is.
    if (lower != 0) {
        std::string bound = LoadConfigString(50293);
        if (const size_t at = bound.find("%ld"); at != std::string::npos) bound.replace(at, 3, std::to_string(lower));
        result += " " + bound;
    }
    text = result;
    return true;
}

} // namespace

// The limit bits play no part: 0x14 (bad, last known) and 0x17 both pass, while 0x18 (bad,
// communication failure) does not.
bool CMonitorValueTexts::IsValueUsable(WORD quality) const
{
    return (quality & OPC_QUALITY_MASK) != OPC_QUALITY_BAD || (quality & OPC_STATUS_MASK) == OPC_QUALITY_LAST_KNOWN;
}

std::string CMonitorValueTexts::GetQualityText(WORD quality) const
{
    // Two bits give four cases; the default takes the one left over, 0x80.
    switch (quality & OPC_QUALITY_MASK) {
    case OPC_QUALITY_BAD: return LoadConfigString(50267);
    case OPC_QUALITY_UNCERTAIN: return LoadConfigString(50268);
    case OPC_QUALITY_GOOD: return LoadConfigString(50269);
    default: return LoadConfigString(50259);
    }
}

std::string CMonitorValueTexts::GetSubqualityText(WORD quality) const
{
    // The key holds the quality bits as well as the substatus, because the same substatus means
    // different things under each: 0x14 and 0x54 have rows of their own.
    static constexpr struct {
        WORD status;
        UINT text;
    } kStatuses[] = {
        {0x04, 50275}, {0x08, 50276}, {0x0C, 50277}, {0x10, 50278}, {0x14, 50279}, {0x18, 50280},
        {0x1C, 50281}, {0x44, 50285}, {0x50, 50286}, {0x54, 50287}, {0x58, 50288}, {0xD8, 50290},
    };
    for (const auto& status : kStatuses)
        if ((quality & 0xFC) == status.status) return LoadConfigString(status.text);
    // A substatus of zero has a text shared by the qualities, so 0x40 and 0xC0 both give 50272. A
    // substatus without a row, such as 0xC4, gives the same text as an unknown quality.
    return LoadConfigString((quality & 0x3C) == 0 ? 50272 : 50259);
}

std::string CMonitorValueTexts::GetLimitText(WORD quality) const
{
    // The limit 0 to 3 is added to the first number, so the four strings 50295 to 50298 must stay
    // together and in the order of the limit values.
    return LoadConfigString(50295 + (quality & 3));
}

std::string CMonitorValueTexts::FormatTimestamp(const FILETIME& timeStamp) const
{
    SYSTEMTIME utc{};
    FILETIME localTime{};
    SYSTEMTIME local{};
    // Years past those a SYSTEMTIME holds (the last FILETIMEs) are no time either.
    if (!FileTimeToSystemTime(&timeStamp, &utc) || !FileTimeToLocalFileTime(&timeStamp, &localTime) ||
        !FileTimeToSystemTime(&localTime, &local) || utc.wYear > kLastYear || local.wYear > kLastYear)
        return LoadConfigString(50292);
    // A tm counts years from 1900 and months from 0, a SYSTEMTIME from year 0 and month 1.
    std::tm calendar{};
    calendar.tm_year = local.wYear - 1900;
    calendar.tm_mon = local.wMonth - 1;
    calendar.tm_mday = local.wDay;
    calendar.tm_hour = local.wHour;
    calendar.tm_min = local.wMinute;
    calendar.tm_sec = local.wSecond;
    calendar.tm_wday = local.wDayOfWeek;
    char text[96];
    // The date follows the C locale of the process. The text ends in a dot, to which the
    // milliseconds are added padded to three digits: 5 ms gives ".005".
    const size_t length = std::strftime(text, sizeof(text), "%x %H:%M:%S.", &calendar);
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof(milliseconds), "%03d", int(utc.wMilliseconds));
    return std::string(text, length) + milliseconds;
}

std::string CMonitorValueTexts::GetVarTypeName(VARTYPE vt)
{
    // The position in the table is the VARTYPE number, so the null gaps at 15, 20 and 21 must
    // stay.
    static constexpr const char* kNames[] = {
        "VT_EMPTY", "VT_NULL",     "VT_I2",    "VT_I4",   "VT_R4",      "VT_R8",      "VT_CY",      "VT_DATE",
        "VT_BSTR",  "VT_DISPATCH", "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL", nullptr,
        "VT_I1",    "VT_UI1",      "VT_UI2",   "VT_UI4",  nullptr,      nullptr,      "VT_INT",     "VT_UINT",
    };
    // The mask drops the array and by-reference flags for the lookup, but the fallback prints the
    // whole number: 20 gives "20", and an array of that type "VT_ARRAY | 8212".
    const unsigned base = vt & 0xFFF;
    std::string name = base < std::size(kNames) && kNames[base] ? kNames[base] : std::to_string(unsigned(vt));
    return (vt & VT_ARRAY) ? "VT_ARRAY | " + name : name;
}

// Arrays are tested first because their flag is combined with the element type. VT_BOOL is handled
// here since VariantChangeType would write true as "-1".
bool CMonitorValueTexts::FormatValue(const VARIANT& value, std::string& text)
{
    if (value.vt & VT_ARRAY) return FormatArray(value, text);
    if (value.vt == VT_BOOL) {
        text = value.boolVal != 0 ? "1" : "0";
        return true;
    }
    CComVariant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR))) return false;
    std::string result = win::Utf16ToUtf8(converted.bstrVal);
    // Quotes tell the text "12" from the number 12. Quotes within the text are left as they are.
    text = value.vt == VT_BSTR ? "\"" + result + "\"" : result;
    return true;
}

} // namespace configmonitor
