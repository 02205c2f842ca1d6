/*
 * Tests that ShownText shortens a text by whole UTF-8 characters, not bytes, and marks the cut
 * with an ellipsis.
 */
#include <string>

#include <gtest/gtest.h>

#include "configurator/database/ShownText.h"

namespace {

using configdb::ShownText;

TEST(ShownText, CutsLongTextsAtCharactersWithAnEllipsis)
{
    // The ellipsis counts as one of the max characters, so a cut text keeps max - 1 of its own:
    // "abcd" with 3 keeps "ab". With 0 there is no room even for the ellipsis.
    const struct {
        std::string in;
        size_t max;
        std::string out;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "ab\xE2\x80\xA6"},
        {"", 0, ""},
        {"abc", 0, ""},
        // Four two-byte characters are four characters, not eight.
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 4, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 4, "\xC3\xA4\xC3\xA4\xC3\xA4\xE2\x80\xA6"},
        // A three-byte character is never split.
        {"a\xE2\x82\xAC\xE2\x82\xAC", 2, "a\xE2\x80\xA6"},
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2, "\xE2\x82\xAC\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ShownText(c.in, c.max), c.out);
    }
}

TEST(ShownText, AValueOfMegabytesBecomesAReadableLine)
{
    const std::string huge(10 * 1024 * 1024, 'x');
    const std::string shown = ShownText(huge);
    // size() counts bytes: one for each 'x' kept and three for the ellipsis.
    EXPECT_EQ(shown.size(), configdb::kShownValueChars - 1 + 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(ShownText(huge, configdb::kShownTextChars).size(), configdb::kShownTextChars - 1 + 3);
}

} // namespace
