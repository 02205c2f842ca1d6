/*
 * Checks the texts that CMonitorValueTexts gives for quality words, variant values, type names and
 * timestamps against one table of expected strings. The helpers build the awkward inputs (arrays,
 * raw file times) and fold the success flag of FormatValue into its text, so that a single string
 * comparison covers both. Each row holds a function that runs only in the final loop, so the time
 * zone and the locals it captures must live until then.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "configurator/monitor/CMonitorValueTexts.h"
#include "platform/com/oleaut/OleAuto.h"

using configmonitor::CMonitorValueTexts;

namespace {

// A VARIANT owning a one-dimensional array of VT_I2 1, 2, 3.
CComVariant ShortArray(LONG lowerBound)
{
    CComVariant value;
    SAFEARRAY* array = SafeArrayCreateVector(VT_I2, lowerBound, 3);
    for (LONG i = 0; i < 3; ++i) {
        // SafeArrayPutElement counts from the array's own lower bound: with lowerBound 1 the
        // values 1, 2, 3 go to indexes 1, 2, 3.
        LONG index = lowerBound + i;
        SHORT element = SHORT(i + 1);
        SafeArrayPutElement(array, &index, &element);
    }
    // From here on the variant owns the array and destroys it when cleared, so vt has to match the
    // element type the array was created with.
    value.vt = VT_ARRAY | VT_I2;
    value.parray = array;
    return value;
}

// Two by two elements, left at zero: the expected text depends on the number of dimensions, not on
// the contents.
CComVariant SquareArray()
{
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    CComVariant value;
    value.vt = VT_ARRAY | VT_I4;
    value.parray = SafeArrayCreate(VT_I4, 2, bounds);
    return value;
}

// The preset text shows whether a failed call wrote to its output: a failure that leaves it alone
// reads "FALSE untouched".
std::string Formatted(const VARIANT& value)
{
    std::string text = "untouched";
    const bool ok = CMonitorValueTexts::FormatValue(value, text);
    return (ok ? "" : "FALSE ") + text;
}

// Splits a count of 100-nanosecond ticks since 1601 into its low and high 32 bits; 420000 ticks
// are 42 ms, the ".042" expected below.
FILETIME Time(ULONGLONG ticks)
{
    return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

// TZ for one test.
class CUtcZone {
public:
    CUtcZone()
    {
        // Copied at once, because the setenv that follows may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", "UTC", 1);
    }
    ~CUtcZone()
    {
        // A TZ that was set but empty is treated like an unset one and removed.
        if (m_old.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

} // namespace

TEST(CMonitorValueTexts, CellTexts)
{
    CUtcZone utc;
    const CMonitorValueTexts texts;
    // The quality byte splits into masks 0xC0 (quality), 0x3C (substatus) and 0x03 (limit): 0x1B
    // is 0x00 + 0x18 + 0x03, so Bad, Comm Failure, Constant. Usable does not simply follow the
    // quality: 0x14 is bad, yet its last known value is usable.
    auto usable = [&](WORD quality) { return std::string(texts.IsValueUsable(quality) ? "usable" : "not usable"); };
    auto readings = [&](WORD quality) {
        return texts.GetQualityText(quality) + ", " + texts.GetSubqualityText(quality) + ", " +
               texts.GetLimitText(quality) + ", " + usable(quality);
    };
    CComVariant dispatch;
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = nullptr;
    const struct {
        const char* what;
        std::function<std::string()> actual;
        std::string expected;
    } cases[] = {
        {"good", [&] { return readings(0xC0); }, "Good, Non-specific, Not Limited, usable"},
        {"bad, comm failure, constant", [&] { return readings(0x1B); }, "Bad, Comm Failure, Constant, not usable"},
        {"bad, last known", [&] { return readings(0x14); }, "Bad, Last Known Value, Not Limited, usable"},
        {"bad, substatus 8", [&] { return readings(0x20); }, "Bad, N/A, Not Limited, not usable"},
        {"quality bits 0x80", [&] { return texts.GetQualityText(0x80); }, "N/A"},
        {"uncertain, sub-normal, low", [&] { return readings(0x59); }, "Uncertain, Sub-normal, Low Limited, usable"},
        {"good, local override, high", [&] { return readings(0xDA); }, "Good, Local Override, High Limited, usable"},
        {"text", [] { return Formatted(CComVariant(u"abc")); }, "\"abc\""},
        {"text type", [] { return CMonitorValueTexts::GetVarTypeName(VT_BSTR); }, "VT_BSTR"},
        {"true", [] { return Formatted(CComVariant(true)); }, "1"},
        {"false", [] { return Formatted(CComVariant(false)); }, "0"},
        {"number", [] { return Formatted(CComVariant(2.5)); }, "2.5"},
        {"array", [] { return Formatted(ShortArray(0)); }, "[ 1; 2; 3 ]"},
        {"array type", [] { return CMonitorValueTexts::GetVarTypeName(VT_ARRAY | VT_I2); }, "VT_ARRAY | VT_I2"},
        {"array from 1", [] { return Formatted(ShortArray(1)); }, "[ 1; 2; 3 ] LowerBound = 1"},
        {"two dimensions", [] { return Formatted(SquareArray()); }, "Multidimensional Array"},
        {"VT_I8 type", [] { return CMonitorValueTexts::GetVarTypeName(VT_I8); }, "20"},
        {"VT_DISPATCH without text", [&] { return Formatted(dispatch); }, "FALSE untouched"},
        {"time", [&] { return texts.FormatTimestamp(Time(134101947090420000ULL)); }, "12/14/25 14:05:09.042"},
        {"time 0", [&] { return texts.FormatTimestamp(Time(0)); }, "01/01/01 00:00:00.000"},
        {"time beyond every calendar", [&] { return texts.FormatTimestamp(Time(0x7FFFFFFFFFFFFFFFULL)); },
         "Bad timestamp"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual(), c.expected) << c.what;
}
