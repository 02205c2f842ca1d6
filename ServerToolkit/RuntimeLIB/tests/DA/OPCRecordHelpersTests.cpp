/*
 * Checks the helpers that tidy item records before they reach a client: a value is emptied or kept
 * by its quality, S_FALSE is turned into S_OK unless the caller wants it, and property arrays come
 * ready filled with empty strings. The array helper is expected to apply the first two rules to
 * each entry together. The time, quality and clipboard format helpers are checked as well.
 */
#include <gtest/gtest.h>

#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

TEST(OPCRecordHelpers, ClearValueForQuality)
{
    // Bad qualities have the top two bits clear. Of those listed, only 0x14, the last known value,
    // keeps its text.
    const struct {
        WORD quality;
        bool kept;
    } cases[] = {{0xC0, true},  {0x40, true},  {0x80, true},  {0x14, true},  {0x00, false}, {0x04, false},
                 {0x08, false}, {0x0C, false}, {0x10, false}, {0x18, false}, {0x1C, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        CComVariant value(u"text");
        EXPECT_EQ(ClearValueForQuality(c.quality, value), S_OK);
        EXPECT_EQ(value.vt, c.kept ? VT_BSTR : VT_EMPTY);
    }
}

TEST(OPCRecordHelpers, MapFalseResultAndNormalize)
{
    const struct {
        HRESULT in;
        BOOL keep;
        HRESULT out;
    } cases[] = {{S_FALSE, FALSE, S_OK}, {S_FALSE, TRUE, S_FALSE}, {S_OK, FALSE, S_OK}, {E_FAIL, FALSE, E_FAIL}};
    for (const auto& c : cases) {
        HRESULT result = c.in;
        MapFalseResult(0, &result, c.keep);
        EXPECT_EQ(result, c.out);
    }
    VARIANT values[1];
    VariantInit(&values[0]);
    values[0].vt = VT_I4;
    HRESULT errors[1] = {S_FALSE};
    NormalizeValueArrays(1, nullptr, values, errors, FALSE); // no qualities: nothing changes
    EXPECT_EQ(values[0].vt, VT_I4);
    EXPECT_EQ(errors[0], S_FALSE);
    const WORD bad[1] = {0};
    // Quality 0 is bad, so the value is emptied, and S_FALSE becomes S_OK because the last
    // argument does not ask to keep it.
    NormalizeValueArrays(1, bad, values, errors, FALSE);
    EXPECT_EQ(values[0].vt, VT_EMPTY);
    EXPECT_EQ(errors[0], S_OK);
}

TEST(OPCRecordHelpers, PropertyArrayHoldsEmptyStrings)
{
    OPCITEMPROPERTIES properties{};
    // Success is the number 1 here, not S_OK.
    ASSERT_EQ(AllocItemPropertyArray(3, properties), 1);
    EXPECT_EQ(properties.dwNumProperties, 3u);
    for (DWORD i = 0; i < 3; ++i) {
        OPCITEMPROPERTY& p = properties.pItemProperties[i];
        ASSERT_NE(p.szItemID, nullptr);
        ASSERT_NE(p.szDescription, nullptr);
        EXPECT_EQ(p.szItemID[0], 0);
        EXPECT_EQ(p.vValue.vt, VT_EMPTY);
        // Each string is a block of its own and must be freed before the array that holds its
        // pointer.
        CoTaskMemFree(p.szItemID);
        CoTaskMemFree(p.szDescription);
    }
    CoTaskMemFree(properties.pItemProperties);
}

TEST(OPCRecordHelpers, TimesAndStreamFormats)
{
    const FILETIME later{0, 2};
    EXPECT_EQ(MaxFileTime(FILETIME{0xFFFFFFFF, 1}, later).dwHighDateTime, 2u); // the high part wins
    EXPECT_EQ(MaxFileTime(later, FILETIME{0xFFFFFFFF, 1}).dwHighDateTime, 2u);
    EXPECT_EQ(MinWord(3, 2), 2);

    test::CTestStateDir stateDir; // the format table lives there
    RegisterStreamFormats();
    EXPECT_NE(DataFormatId, 0u);
    // Registering the same name again gives the same number, which ties the id to this exact name.
    EXPECT_EQ(DataTimeFormatId, RegisterClipboardFormatA("OPCSTMFORMATDATATIME"));
    EXPECT_NE(WriteCompleteFormatId, DataFormatId);
}

} // namespace
