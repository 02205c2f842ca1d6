// Whether a station name can name a device: it becomes a level of every
// item path (separated by "." and "\") and a field of the OEM CSV file
// (separated by ","), so it holds none of these and only printable ASCII.
// Any thread.
#pragma once

#include <string>
#include <string_view>

namespace configauto {

bool IsPlainName(std::string_view text);

// A station name as a message shows it: unchanged when it is UTF-8 without
// control bytes, else every byte outside printable ASCII (and "\\") as
// "\\xNN", so that no name shows as nothing.
std::string ShownName(std::string_view text);

} // namespace configauto
