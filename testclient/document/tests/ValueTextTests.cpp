// The value texts of the item list, by type and quality.
#include <gtest/gtest.h>

#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcDa.h"
#include "testclient/document/ValueText.h"

namespace testclient {
namespace {

// Builds variants and checks the text that FormatValueText gives for each pair of value and
// quality. One table drives the single test; its scalar rows hold plain variants, while the array
// rows come from the two builders, which fill a SAFEARRAY and hand it to a variant. Array converts
// each int to the wanted element type, and StringArray exists apart because BSTR elements are
// passed to the array differently.
CComVariant Array(VARTYPE vt, std::initializer_list<int> values, LONG lowerBound = 0)
{
    SAFEARRAY* psa = SafeArrayCreateVector(vt, lowerBound, ULONG(values.size()));
    LONG i = lowerBound;
    for (int v : values) {
        CComVariant element(v);
        CComVariant typed;
        EXPECT_EQ(VariantChangeType(&typed, &element, 0, vt), S_OK);
        // The members of the variant's union share one address, so &typed.iVal points at the
        // converted value whatever vt is, for example a double for VT_R8.
        EXPECT_EQ(SafeArrayPutElement(psa, &i, &typed.iVal), S_OK);
        // Indices start at the lower bound, not at 0: with bound 5 the values -1 and 4 go to 5 and
        // 6.
        ++i;
    }
    CComVariant out;
    // Setting vt and parray by hand gives the array to the variant, which destroys it when
    // cleared, so psa must not be destroyed separately.
    out.vt = VARTYPE(VT_ARRAY | vt);
    out.parray = psa;
    return out;
}

CComVariant StringArray()
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG i = 0;
    // For VT_BSTR the call takes the string pointer itself, not its address, and stores a copy, so
    // the temporary CComBSTR may die at the end of the statement.
    EXPECT_EQ(SafeArrayPutElement(psa, &i, CComBSTR(u"a").m_str), S_OK);
    i = 1;
    EXPECT_EQ(SafeArrayPutElement(psa, &i, CComBSTR(u"b").m_str), S_OK);
    CComVariant out;
    out.vt = VT_ARRAY | VT_BSTR;
    out.parray = psa;
    return out;
}

TEST(ValueText, ByTypeAndQuality)
{
    // Bad quality hides the value: 42 with a comm failure reads "Bad". An unlisted type gives "?",
    // but an empty array of a listed type gives an empty text.
    const struct {
        const char* name;
        CComVariant value;
        WORD quality;
        const char* text;
    } cases[] = {
        {"bad comm failure", CComVariant(42), OPC_QUALITY_COMM_FAILURE, "Bad"},
        {"bad string", CComVariant(u"x"), OPC_QUALITY_BAD, "Bad"},
        {"uncertain I4", CComVariant(5), OPC_QUALITY_UNCERTAIN, "5 (uncertain)"},
        {"good I4", CComVariant(-12), OPC_QUALITY_GOOD, "-12"},
        {"local override", CComVariant(3), OPC_QUALITY_LOCAL_OVERRIDE, "3"},
        {"I2", CComVariant(short(-7)), OPC_QUALITY_GOOD, "-7"},
        {"R4", CComVariant(1.5f), OPC_QUALITY_GOOD, "1.5"},
        {"R8", CComVariant(0.1), OPC_QUALITY_GOOD, "0.1"},
        {"R8 large", CComVariant(1e20), OPC_QUALITY_GOOD, "1e+20"},
        {"UI1", CComVariant(BYTE(200)), OPC_QUALITY_GOOD, "200"},
        {"BOOL -1", CComVariant(true), OPC_QUALITY_GOOD, "On"},
        {"BOOL 0", CComVariant(false), OPC_QUALITY_GOOD, "Off"},
        {"BSTR", CComVariant(u"Pump \u00e9"), OPC_QUALITY_GOOD, "Pump \xc3\xa9"},
        {"DATE", CComVariant(45000.5, VT_DATE), OPC_QUALITY_GOOD, "?"},
        {"UI4 is not listed", CComVariant(7u), OPC_QUALITY_GOOD, "?"},
        {"empty", CComVariant(), OPC_QUALITY_GOOD, "?"},
        {"UI1 array", Array(VT_UI1, {1, 2, 3}), OPC_QUALITY_GOOD, "1, 2, 3"},
        {"I2 array from bound 5", Array(VT_I2, {-1, 4}, 5), OPC_QUALITY_GOOD, "-1, 4"},
        {"R8 array uncertain", Array(VT_R8, {2}), OPC_QUALITY_UNCERTAIN, "2 (uncertain)"},
        {"BOOL array", Array(VT_BOOL, {1, 0}), OPC_QUALITY_GOOD, "On, Off"},
        {"string array", StringArray(), OPC_QUALITY_GOOD, "a, b"},
        {"empty array", Array(VT_I4, {}), OPC_QUALITY_GOOD, ""},
        {"UI4 array is not listed", Array(VT_UI4, {1}), OPC_QUALITY_GOOD, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatValueText(c.value, c.quality), c.text);
    }
}

} // namespace
} // namespace testclient
