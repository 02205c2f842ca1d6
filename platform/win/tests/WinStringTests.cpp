/*
 * Fixes the conversions between UTF-8 and UTF-16 and the string comparisons. Valid text must
 * survive both directions; malformed input yields U+FFFD in place of the bad part, and the text
 * around it is kept.
 */
#include <gtest/gtest.h>

#include "platform/win/Windows.h"

TEST(WinString, SurrogatePairsRoundTrip)
{
    // From A to z the characters take 1, 2, 3, 4, 4 and 1 bytes in UTF-8; the two of four bytes
    // are surrogate pairs in UTF-16.
    const std::u16string wide = u"A\u00E9\u20AC\U0001F600\U0010FFFFz";
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBFz";
    EXPECT_EQ(win::Utf16ToUtf8(wide), utf8);
    EXPECT_EQ(win::Utf8ToUtf16(utf8), wide);
    EXPECT_EQ(win::Utf8ToUtf16(std::string_view()), u"");
    EXPECT_EQ(win::Utf16ToUtf8(static_cast<LPCWSTR>(nullptr)), "");
}

TEST(WinString, LoneSurrogatesBecomeReplacementCharacter)
{
    // The literals are split before "b" because it would otherwise be read as one more hex digit
    // of the escape.
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"a\xD83D"
         "b",
         "a\xEF\xBF\xBD"
         "b"}, // high surrogate without its low half
        {u"a\xDE00"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                         // low surrogate alone
        {u"\xD83D", "\xEF\xBF\xBD"},                   // high surrogate at the end
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // pair in the wrong order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(win::Utf16ToUtf8(c.in), c.out);
    }
}

TEST(WinString, InvalidUtf8BecomesReplacementCharacterAndKeepsTheRest)
{
    // A malformed sequence gives one U+FFFD as a whole: the four bytes F4 90 80 80 do not give one
    // each.
    const struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"a\x80"
         "b",
         u"a\uFFFD"
         "b"}, // stray continuation byte
        {"a\xC0\xAF"
         "b",
         u"a\uFFFD"
         "b"}, // overlong '/'
        {"a\xE2\x82"
         "b",
         u"a\uFFFD"
         "b"},                           // truncated sequence
        {"a\xE2\x82", u"a\uFFFD"},       // truncated at the end
        {"\xED\xA0\x80", u"\uFFFD"},     // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"}, // above U+10FFFF
        {"\xFF"
         "x",
         u"\uFFFD"
         "x"}, // never a lead byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(win::Utf8ToUtf16(c.in), c.out);
    }
}

TEST(WinString, CompareNoCaseFoldsAsciiOnly)
{
    EXPECT_TRUE(win::EqualNoCase(u"Software\\Classes", u"SOFTWARE\\classes"));
    EXPECT_FALSE(win::EqualNoCase(u"\u00E9", u"\u00C9"));
    EXPECT_LT(win::CompareNoCase("abc", "ABD"), 0);
    // Where one string is the start of the other, the longer one is greater.
    EXPECT_GT(win::CompareNoCase("abcd", "ABC"), 0);
    EXPECT_EQ(win::StrLen(u"abc"), 3u);
    EXPECT_EQ(win::StrLen(nullptr), 0u);
}
