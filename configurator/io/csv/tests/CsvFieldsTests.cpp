/*
 * Checks the splitting and quoting of single CSV fields. SplitField takes one field off the front
 * of a view, writes its unquoted text to the first argument and leaves the view at what follows
 * the delimiter. QuoteField goes the other way, and QuotesBalanced tells whether the double quotes
 * of a text pair up.
 */
#include <gtest/gtest.h>

#include "configurator/io/csv/CsvFields.h"

using namespace configcsv;

TEST(SplitField, SplitsOneFieldOffTheFront)
{
    const struct {
        const char* text;
        char delimiter;
        char quote;
        bool ok;
        const char* field;
        const char* rest;
    } cases[] = {
        {"\"a\"\"b,c\",next", ',', '"', true, "a\"b,c", "next"},
        {"\"x\"   ,y", ',', '"', true, "x", "y"},
        {"\"x\" \t", ',', '"', true, "x", ""},
        {"\"x\" z,y", ',', '"', false, "", ""},
        {"a\"b,c", ',', '"', false, "", ""},
        {"a\"\"b,c", ',', '"', true, "a\"b", "c"},
        {" \"x\",y", ',', '"', false, "", ""},
        {"\"unterminated,y", ',', '"', false, "", ""},
        {"\"\",x", ',', '"', true, "", "x"},
        {",b", ',', '"', true, "", "b"},
        {"a,", ',', '"', true, "a", ""},
        {"", ',', '"', true, "", ""},
        {"  ab \r\n,c", ',', '"', true, "  ab", "c"},
        {"\"two\nlines\",c", ',', '"', true, "two\nlines", "c"},
        {"a;b", ';', '"', true, "a", "b"},
        {"'a';'it''s'", ';', '\'', true, "a", "'it''s'"},
        {"'it''s'", ';', '\'', true, "it's", ""},
        {"1;2", ';', '\'', true, "1", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string field;
        std::string_view text = c.text;
        ASSERT_EQ(SplitField(field, text, c.delimiter, c.quote), c.ok);
        // A refused text leaves nothing to compare, so the field and rest given in the false rows
        // are mere fillers.
        if (!c.ok) continue;
        EXPECT_EQ(field, c.field);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(QuoteField, DoublesInnerQuotesAndEncloses)
{
    EXPECT_EQ(QuoteField("it's", '\''), "'it''s'");
    // The run of three quotes at the end is the doubled inner quote followed by the enclosing one.
    EXPECT_EQ(QuoteField("say \"hi\"", '"'), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(QuoteField("", '"'), "\"\"");
    EXPECT_TRUE(QuotesBalanced("\"a\"\"b\""));
    EXPECT_FALSE(QuotesBalanced("\"a"));
    EXPECT_TRUE(QuotesBalanced("no quotes"));
}
