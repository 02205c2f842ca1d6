/*
 * Runs names against wildcard patterns and compares the result with an exact 0 or 1. A table
 * covers the pattern language with and without case; separate tests cover null texts, sets that
 * are never closed, and patterns full of "*".
 */
#include <gtest/gtest.h>

#include <string>

#include "ServerToolkit/RuntimeLIB/addressspace/WildcardMatch.h"

namespace {

struct Case {
    const char16_t* name;
    const char16_t* pattern;
    BOOL caseSensitive;
    BOOL expected;
};

// Some rows fix less obvious rules. A "-" at the end of a set is not a member, so "[a-]" matches
// only "a"; a set still needs one character, so "[!0-9]*" rejects the empty name; "]" and "!"
// outside a set are ordinary characters.
TEST(WildcardMatch, PatternLanguage)
{
    const Case cases[] = {
        {u"", u"", 0, 1},
        {u"a", u"", 0, 0},
        {u"", u"*", 0, 1},
        {u"anything", u"*", 0, 1},
        {u"ABC", u"ab?", 0, 1},
        {u"abc", u"ab?", 0, 1},
        {u"aBz", u"ab?", 0, 1},
        {u"ABC", u"ab?", 1, 0},
        {u"abz", u"ab?", 1, 1},
        {u"abcd", u"ab?", 1, 0},
        {u"42", u"##", 0, 1},
        {u"4", u"##", 0, 0},
        {u"a", u"#", 0, 0},
        {u"Bx", u"[a-c]x", 0, 1},
        {u"Bx", u"[a-c]x", 1, 0},
        {u"dx", u"[a-c]x", 0, 0},
        {u"Pump", u"[!0-9]*", 0, 1},
        {u"1Pump", u"[!0-9]*", 0, 0},
        {u"", u"[!0-9]*", 0, 0},
        {u"b", u"[a-]", 0, 0},
        {u"-", u"[a-]", 0, 0},
        {u"a", u"[a-]", 0, 1},
        {u"abc", u"abc*", 0, 1},
        {u"b", u"[c-a]", 1, 0},
        {u"c", u"[c-a]", 1, 1},
        {u"a]", u"a]", 0, 1},
        {u"x!-", u"x!-", 0, 1},
        {u"Device1.Value", u"*.Val*", 0, 1},
        {u"aXbXc", u"a*b*c", 1, 1},
        {u"aXbXd", u"a*b*c", 1, 0},
        {u"\u00e4", u"\u00c4", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) + " / " +
                     std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern)));
        EXPECT_EQ(WildcardMatch(c.name, c.pattern, c.caseSensitive), c.expected);
    }
}

// Null acts as the empty text on either side: it matches null and "*", but as a pattern it does
// not match "x".
TEST(WildcardMatch, NullTextsAreEmpty)
{
    EXPECT_EQ(WildcardMatch(nullptr, nullptr, 0), 1);
    EXPECT_EQ(WildcardMatch(nullptr, u"*", 0), 1);
    EXPECT_EQ(WildcardMatch(u"x", nullptr, 0), 0);
}

TEST(WildcardMatch, UnterminatedSetMatchesNothing)
{
    // In "[a*" the star lies inside the open set and does not act as a wildcard. "*[" must fail
    // even though "*" alone would match every name tried.
    for (const char16_t* pattern : {u"[abc", u"a[bc", u"*[", u"[!x", u"[a-", u"[a*"}) {
        EXPECT_EQ(WildcardMatch(u"abc", pattern, 0), 0);
        EXPECT_EQ(WildcardMatch(u"a", pattern, 0), 0);
        EXPECT_EQ(WildcardMatch(u"", pattern, 0), 0);
    }
}

// A backtracking matcher needs time exponential in the number of "*" here;
// each of these must answer at once.
TEST(WildcardMatch, HostilePatternsAnswerAtOnce)
{
    // The name has no "b", so the first pattern must fail after every way of placing its 30 stars.
    // With "*" at the end, 30 of the 5000 letters are enough.
    const std::u16string name(5000, u'a');
    std::u16string stars;
    for (int i = 0; i < 30; ++i) stars += u"*a";
    EXPECT_EQ(WildcardMatch(name.c_str(), (stars + u"b").c_str(), 0), 0);
    EXPECT_EQ(WildcardMatch(name.c_str(), (stars + u"*").c_str(), 0), 1);
    EXPECT_EQ(WildcardMatch(name.c_str(), (std::u16string(30, u'*') + u"?b").c_str(), 0), 0);
    // Here "?" takes the last "a" and "b" the added letter, while the stars take the rest.
    EXPECT_EQ(WildcardMatch((name + u"b").c_str(), (std::u16string(30, u'*') + u"?b").c_str(), 0), 1);
}

} // namespace
