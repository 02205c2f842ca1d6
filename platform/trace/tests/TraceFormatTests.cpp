/*
 * Compares formatted results with literal text, from ordinary conversions to malformed formats and
 * oversized widths.
 */
#include <gtest/gtest.h>

#include "platform/trace/TraceFormat.h"

using trace::FormatText;

TEST(TraceFormat, WideStringsAndIntegers)
{
    EXPECT_EQ(FormatText(u"%s=%d", u"count", 42), u"count=42");
    EXPECT_EQ(FormatText(u"0x%08x", 0x80070057u), u"0x80070057");
    EXPECT_EQ(FormatText(u"0x%08x", 1u), u"0x00000001");
    // 4000000000 is above the signed 32-bit limit of 2147483647, so a signed read would print a
    // negative number.
    EXPECT_EQ(FormatText(u"%ld|%lu|%I64d", LONG(-1), ULONG(4000000000u), LONGLONG(-5000000000LL)),
              u"-1|4000000000|-5000000000");
    // Only the low 16 bits count: 70000 - 65536 = 4464.
    EXPECT_EQ(FormatText(u"%hd %hu", 70000, 70000), u"4464 4464");
    EXPECT_EQ(FormatText(u"%5d|%-5d|%05d|%+d", 7, 7, 7, 7), u"    7|7    |00007|+7");
    // Each "*" takes its width ahead of the value: 4 then 1, 3 then 2.
    EXPECT_EQ(FormatText(u"%*d|%-*d", 4, 1, 3, 2), u"   1|2  ");
}

TEST(TraceFormat, StringsCharactersAndFloats)
{
    EXPECT_EQ(FormatText(u"%S and %hs", "narrow", "more"), u"narrow and more");
    EXPECT_EQ(FormatText(u"%ls|%-4s|%4s|%.2s", u"w", u"ab", u"ab", u"abcdef"), u"w|ab  |  ab|ab");
    EXPECT_EQ(FormatText(u"%s", static_cast<LPCWSTR>(nullptr)), u"(null)");
    EXPECT_EQ(FormatText(u"%c%C", u'\u00e9', 'x'), u"\u00e9x");
    // Five UTF-8 bytes become three UTF-16 units.
    EXPECT_EQ(FormatText(u"%S", "\xc3\xa9t\xc3\xa9"), u"\u00e9t\u00e9");
    EXPECT_EQ(FormatText(u"%.2f|%5.1f|%g", 3.14159, 2.26, 0.5), u"3.14|  2.3|0.5");
}

TEST(TraceFormat, PercentSignsAndUnknownConversionsStayText)
{
    EXPECT_EQ(FormatText(u"100%% done"), u"100% done");
    EXPECT_EQ(FormatText(u"ends with %"), u"ends with %");
    // No arguments are passed, so neither conversion may try to read one.
    EXPECT_EQ(FormatText(u"%q and %n stay"), u"%q and %n stay");
    EXPECT_EQ(FormatText(nullptr), u"");
    // A huge width is capped, not allocated.
    EXPECT_EQ(FormatText(u"%999999999d", 1).size(), 4096u);
}
