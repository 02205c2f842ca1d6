// Finding and replacing a text inside a text, optionally matching case and
// whole words. Case is folded for ASCII letters only, so that positions in
// UTF-8 texts stay valid. A search text that is empty or all blanks matches
// nothing.
#pragma once

#include <string>

namespace configdoc {

// The search text is taken without the blanks at its ends.
bool FindTextInString(const std::string& text, const std::string& search, bool matchCase, bool wholeWord);
// The search text is taken as it is, blanks included; replaced parts are not
// searched again. The number of replacements.
int ReplaceTextInString(std::string& text, const std::string& search, const std::string& replacement, bool matchCase,
                        bool wholeWord);
// Whether the part at position is delimited on both sides (by the text's
// ends, blanks or punctuation).
bool IsWholeWord(const std::string& text, size_t partLength, size_t position);

} // namespace configdoc
