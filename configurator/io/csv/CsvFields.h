// Splitting, quoting and unquoting of the fields of a delimited text line.
// Texts are UTF-8; delimiter and quote are single ASCII characters.
#pragma once

#include <string>
#include <string_view>

namespace configcsv {

// Splits the first field off text into field, unquoted, and leaves in text
// what follows its delimiter. Only blanks may stand between a closing quote
// and the delimiter; a quote inside a field must be doubled. False on a
// syntax error (field and text are then unspecified).
bool SplitField(std::string& field, std::string_view& text, char delimiter, char quote);
// Turns each doubled quote into one; false when a quote stands alone.
bool UnquoteField(std::string& field, char quote);
// The text enclosed in quotes, inner quotes doubled.
std::string QuoteField(std::string_view text, char quote);
// Appends QuoteField(text, quote) to out.
void AppendQuoted(std::string& out, std::string_view text, char quote);
// True when text holds an even number of double quotes.
bool QuotesBalanced(std::string_view text);

} // namespace configcsv
