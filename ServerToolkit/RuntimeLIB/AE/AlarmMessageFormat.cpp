/*
 * Scans the format once and never rescans inserted text, so a "%s" inside the prefix or body stays
 * literal.
 */
#include "ServerToolkit/RuntimeLIB/AE/AlarmMessageFormat.h"

std::u16string FormatAlarmMessage(std::u16string_view format, std::u16string_view first, std::u16string_view second)
{
    const std::u16string_view texts[] = {first, second};
    size_t used = 0;
    std::u16string message;
    message.reserve(format.size() + first.size() + second.size());
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" ending the format sees zero here and is copied as it stands.
        const char16_t next = i + 1 < format.size() ? format[i + 1] : u'\0';
        if (format[i] == u'%' && next == u'%') {
            message += u'%';
            ++i;
        } else if (format[i] == u'%' && next == u's' && used < 2) {
            message += texts[used++];
            ++i;
        } else {
            message += format[i];
        }
    }
    return message;
}
