// How long a text may be where a window shows it. A window lays out all of
// its text at once, so a value read from a file (a name of megabytes in a
// CSV record) would hold the user-interface thread for minutes: what is
// shown is cut, what is written to a file keeps the whole value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace configdb {

// One value: a name, a list cell, a line of progress.
inline constexpr size_t kShownValueChars = 256;
// A whole message, error description or multi-line text box.
inline constexpr size_t kShownTextChars = 4096;

// The text with at most maxChars characters: a longer one keeps its start
// and ends with an ellipsis ("…"), never cut inside a UTF-8 sequence.
std::string ShownText(std::string_view text, size_t maxChars = kShownValueChars);

} // namespace configdb
