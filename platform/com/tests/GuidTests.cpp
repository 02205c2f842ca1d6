/*
 * Checks the conversion of GUIDs to text and back, the creation of new GUIDs and the current file
 * time. Text is the shared way to the written form: the round trip feeds its output to both
 * parsers, and the creation test uses it as the key of a set to find duplicates. Malformed text
 * must fail in each parser with that parser's own code and leave a null GUID behind.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/com/ObjBase.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

DEFINE_GUID(kSample, 0x9BC87883, 0xEEDA, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

std::u16string Text(REFGUID guid)
{
    // 38 characters with braces and dashes plus the terminator make 39, which is also the count
    // returned on success.
    OLECHAR buffer[39];
    EXPECT_EQ(StringFromGUID2(guid, buffer, 39), 39);
    return buffer;
}

TEST(GuidText, WritesBracedUpperCase)
{
    EXPECT_EQ(Text(kSample), u"{9BC87883-EEDA-11D3-9FDE-006067705B5A}");
    EXPECT_EQ(Text(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
    // One element short: there is no room for the terminator, so the call returns 0.
    OLECHAR small[38];
    EXPECT_EQ(StringFromGUID2(kSample, small, 38), 0);
}

TEST(GuidText, RoundTripsThroughEveryParser)
{
    const GUID guids[] = {kSample,
                          GUID_NULL,
                          IID_IUnknown,
                          {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const GUID& guid : guids) {
        const std::u16string text = Text(guid);
        SCOPED_TRACE(win::Utf16ToUtf8(text));
        CLSID clsid;
        IID iid;
        EXPECT_EQ(CLSIDFromString(text.c_str(), &clsid), S_OK);
        EXPECT_EQ(clsid, guid);
        EXPECT_EQ(IIDFromString(text.c_str(), &iid), S_OK);
        EXPECT_EQ(iid, guid);
        // StringFromCLSID allocates the text with the COM task allocator, so CoTaskMemFree has to
        // release it.
        LPOLESTR allocated = nullptr;
        ASSERT_EQ(StringFromCLSID(guid, &allocated), S_OK);
        EXPECT_EQ(std::u16string(allocated), text);
        CoTaskMemFree(allocated);
    }
}

TEST(GuidText, AcceptsLowerCase)
{
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(u"{9bc87883-eeda-11d3-9fde-006067705b5a}", &clsid), S_OK);
    EXPECT_EQ(clsid, kSample);
}

TEST(GuidText, RejectsMalformedText)
{
    test::CTestStateDir stateDir; // text without braces is looked up as a ProgID
    const char16_t* bad[] = {
        u"9BC87883-EEDA-11D3-9FDE-006067705B5A",    // no braces
        u"{9BC87883-EEDA-11D3-9FDE-006067705B5A",   // no closing brace
        u"{9BC87883-EEDA-11D3-9FDE-006067705B5A}x", // trailing text
        u"{9BC87883EEDA-11D3-9FDE-006067705B5A0}",  // dash missing
        u"{9BC87883-EEDA-11D3-9FDE-006067705B5G}",  // not hex
        u"{9BC8788-3EEDA-11D3-9FDE-006067705B5A}",  // dash misplaced
        u"{}",
        u"",
    };
    for (const char16_t* text : bad) {
        SCOPED_TRACE(win::Utf16ToUtf8(text));
        // Starts from a real GUID, so the null afterwards must have been written by the failing
        // call.
        CLSID clsid = kSample;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(clsid, CLSID_NULL);
        IID iid = kSample;
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
        EXPECT_EQ(iid, IID_NULL);
    }
}

TEST(CoCreateGuid, MakesDistinctVersion4Guids)
{
    std::set<std::u16string> seen;
    for (int i = 0; i < 100; ++i) {
        GUID guid;
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The top four bits of Data3 hold the version, and the top two bits of Data4[0] are binary
        // 10 for the standard variant.
        EXPECT_EQ(guid.Data3 >> 12, 4);
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
        seen.insert(Text(guid));
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(CoFileTimeNow, IsAfter2020)
{
    FILETIME now;
    ASSERT_EQ(CoFileTimeNow(&now), S_OK);
    // The halves are joined into one count of 100-nanosecond steps since 1601.
    const ULONGLONG ticks = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_GT(ticks, 132223104000000000ull); // 2020-01-01 UTC
}

} // namespace
