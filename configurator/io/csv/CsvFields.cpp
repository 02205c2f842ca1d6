/*
 * Reads and writes delimited fields in which an inner quote is doubled. SplitField cuts one field
 * off the front of the text and passes it through UnquoteField; called again on what is left, it
 * yields the next. AppendQuoted does the reverse for output.
 */
#include "configurator/io/csv/CsvFields.h"

#include <algorithm>

namespace configcsv {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// What follows the delimiter at pos (nothing when there is none).
std::string_view After(std::string_view text, size_t pos)
{
    return pos == std::string_view::npos ? std::string_view() : text.substr(pos + 1);
}

} // namespace

bool UnquoteField(std::string& field, char quote)
{
    size_t at = field.find(quote);
    if (at == std::string::npos) return true;
    std::string out(field, 0, at);
    for (; at < field.size(); ++at) {
        if (field[at] == quote) {
            if (at + 1 >= field.size() || field[at + 1] != quote) return false;
            ++at;
        }
        out += field[at];
    }
    // Replaced only on success, so a lone quote leaves field unchanged.
    field.swap(out);
    return true;
}

bool SplitField(std::string& field, std::string_view& text, char delimiter, char quote)
{
    field.clear();
    // A line with too few fields yields empty ones, without an error.
    if (text.empty()) return true;
    if (text.front() == quote) {
        size_t closing = 1;
        for (;;) {
            closing = text.find(quote, closing);
            if (closing == std::string_view::npos) return false;
            if (closing + 1 == text.size() || text[closing + 1] != quote) break;
            // A doubled quote is content: in "a""b" ,c the pair at index 2 is skipped and the
            // quote at 5 closes, giving a"b and leaving c.
            closing += 2;
        }
        const size_t delimiterAt = text.find(delimiter, closing);
        const std::string_view between = text.substr(
            closing + 1, delimiterAt == std::string_view::npos ? std::string_view::npos : delimiterAt - closing - 1);
        if (!std::all_of(between.begin(), between.end(), IsBlank)) return false;
        field.assign(text.substr(1, closing - 1));
        text = After(text, delimiterAt);
    } else {
        const size_t delimiterAt = text.find(delimiter);
        std::string_view piece = text.substr(0, delimiterAt);
        // Leading blanks stay, so a quoted field with a space before it lands here and fails on
        // its lone quote.
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\r' || piece.back() == '\n'))
            piece.remove_suffix(1);
        field.assign(piece);
        text = After(text, delimiterAt);
    }
    return UnquoteField(field, quote);
}

void AppendQuoted(std::string& out, std::string_view text, char quote)
{
    out += quote;
    for (char c : text) {
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
}

std::string QuoteField(std::string_view text, char quote)
{
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text, quote);
    return out;
}

// Enclosing and doubled quotes come in pairs, so an odd count means a quoted field is still open
// at the end.
bool QuotesBalanced(std::string_view text)
{
    return std::count(text.begin(), text.end(), '"') % 2 == 0;
}

} // namespace configcsv
