// What the XML files say about their making: the program's version strings
// (when its version data can be read) and the local time, which tests fix.
#pragma once

#include <functional>
#include <string>

#include "configurator/io/CModuleVersion.h"
#include "platform/com/oleaut/OleAuto.h"

namespace configio {

using CLocalClock = std::function<SYSTEMTIME()>;

// The current local time.
SYSTEMTIME CurrentLocalTime();

struct CXmlStamp {
    bool versionRead = false;
    std::string company;
    std::string product;
    std::string version;
    std::string date; // "%04d-%02d-%02dT%02d:%02d:%02d"

    // Reads the version data; the time is taken only when it can be read.
    static CXmlStamp Make(const CLocalClock& clock);
};

} // namespace configio
