// The texts of the monitor's value cells: a value with its data type, a time
// stamp, and the three readings of a 16-bit OPC quality (quality bits 0xC0,
// substatus 0x3C, limit 0x03). Texts come from the string table. The
// quality, limit and time texts are virtual so that a derived view can word
// them differently. No state; any thread.
#pragma once

#include <string>

#include "platform/com/oleaut/ComVariant.h"

namespace configmonitor {

class CMonitorValueTexts {
public:
    virtual ~CMonitorValueTexts() = default;

    virtual std::string GetQualityText(WORD quality) const;
    virtual std::string GetSubqualityText(WORD quality) const;
    virtual std::string GetLimitText(WORD quality) const;
    // Local time, "Bad timestamp" for a time no calendar holds.
    virtual std::string FormatTimestamp(const FILETIME& timeStamp) const;
    // A good or uncertain value, or a bad one that is the last known.
    virtual bool IsValueUsable(WORD quality) const;

    // The value as text (texts in double quotes, arrays in brackets); false,
    // the text untouched, when the value has no text form.
    static bool FormatValue(const VARIANT& value, std::string& text);
    static std::string GetVarTypeName(VARTYPE vt);
};

} // namespace configmonitor
