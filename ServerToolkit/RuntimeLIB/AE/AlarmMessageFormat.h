// The text of an alarm message from the runtime's DefaultAlarmMessageFormat
// setting, a message prefix and a message body.
#pragma once

#include <string>
#include <string_view>

// The format with its first "%s" replaced by first, its second "%s" by
// second and every "%%" by "%"; everything else, a further "%s" or any other
// "%" sequence included, is copied as it stands. The setting comes from the
// registry, so it is never used as a printf format.
std::u16string FormatAlarmMessage(std::u16string_view format, std::u16string_view first, std::u16string_view second);
