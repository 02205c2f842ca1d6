// libFuzzer target: the alarm message format as the registry setting holds
// it, UTF-16LE. The prefix and body carry "%" sequences of their own, which
// must never be read as a format. Checks: at most two texts are substituted
// (the message is never longer than the format and both texts), and a format
// without "%" comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ServerToolkit/RuntimeLIB/AE/AlarmMessageFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string format(size / 2, u'\0');
    for (size_t i = 0; i < format.size(); ++i) format[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    constexpr std::u16string_view kPrefix = u"Tank%s1%%", kBody = u"high %d%n";
    const std::u16string message = FormatAlarmMessage(format, kPrefix, kBody);
    if (message.size() > format.size() + kPrefix.size() + kBody.size()) std::abort();
    if (format.find(u'%') == std::u16string::npos && message != format) std::abort();
    return 0;
}
