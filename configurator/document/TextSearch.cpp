/*
 * Finds and replaces text by searching upper-cased copies for candidates, then testing each
 * candidate against the original text. Folding keeps the length, so a position in the copy is
 * valid in the original. Both searches share the same case and whole-word test.
 */
#include "configurator/document/TextSearch.h"

#include <cstring>

#include "platform/win/WinString.h"

namespace configdoc {

namespace {

std::string Upper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) c = win::AsciiUpper(c);
    return upper;
}

bool IsBlankOnly(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool IsDelimiter(char c)
{
    // IsWholeWord passes '\0' for a text end. "_" is no delimiter, so "Pump" is not a whole word
    // in "Pump_1".
    return c == '\0' || std::strchr(" \t\n\r.,:;()'\"?!`-+", c) != nullptr;
}

// Whether the candidate at position passes the case and whole-word rules.
bool Passes(const std::string& text, const std::string& search, size_t position, bool matchCase, bool wholeWord)
{
    // The candidate was found with case folded, so an exact comparison is needed here.
    if (matchCase && text.compare(position, search.size(), search) != 0) return false;
    return !wholeWord || IsWholeWord(text, search.size(), position);
}

} // namespace

bool IsWholeWord(const std::string& text, size_t partLength, size_t position)
{
    if (partLength == text.size()) return true;
    const char before = position == 0 ? '\0' : text[position - 1];
    const char after = position + partLength >= text.size() ? '\0' : text[position + partLength];
    return IsDelimiter(before) && IsDelimiter(after);
}

bool FindTextInString(const std::string& text, const std::string& search, bool matchCase, bool wholeWord)
{
    const size_t first = search.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    const std::string trimmed = search.substr(first, search.find_last_not_of(" \t\r\n") - first + 1);
    const std::string upperText = Upper(text);
    const std::string upperSearch = Upper(trimmed);
    for (size_t at = upperText.find(upperSearch); at != std::string::npos; at = upperText.find(upperSearch, at + 1))
        if (Passes(text, trimmed, at, matchCase, wholeWord)) return true;
    return false;
}

int ReplaceTextInString(std::string& text, const std::string& search, const std::string& replacement, bool matchCase,
                        bool wholeWord)
{
    if (IsBlankOnly(search)) return 0;
    const std::string upperSearch = Upper(search);
    std::string upperText = Upper(text);
    int count = 0;
    for (size_t at = upperText.find(upperSearch); at != std::string::npos;) {
        if (!Passes(text, search, at, matchCase, wholeWord)) {
            // A rejected candidate advances by one character only, so overlapping ones are still
            // tried.
            at = upperText.find(upperSearch, at + 1);
            continue;
        }
        text.replace(at, search.size(), replacement);
        ++count;
        // The replacement may differ in length, so the folded copy is rebuilt to keep positions
        // aligned.
        upperText = Upper(text);
        // Skipping the replacement ensures an end: "a" to "aa" in "aba" gives "aaba", resumes at 2
        // and ends with "aabaa", count 2.
        at = upperText.find(upperSearch, at + replacement.size());
    }
    return count;
}

} // namespace configdoc
