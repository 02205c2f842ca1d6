/*
 * Collects the version strings and local time for the XML files; CXmlSchemaBuilder writes its
 * comments only if versionRead is set.
 */
#include "configurator/io/XmlStamp.h"

#include "configurator/database/ValueTypes.h"
#include "configurator/io/XmlValueText.h"

namespace configio {

SYSTEMTIME CurrentLocalTime()
{
    SYSTEMTIME time{};
    VariantTimeToSystemTime(configdb::CurrentLocalDate(), &time);
    return time;
}

CXmlStamp CXmlStamp::Make(const CLocalClock& clock)
{
    CXmlStamp stamp;
    CModuleVersion version;
    if (!version.ReadVersionInfo()) return stamp;
    stamp.versionRead = true;
    // An empty clock function tests false, and the system's local time is used instead.
    stamp.date = XmlDateText(clock ? clock() : CurrentLocalTime());
    stamp.company = version.GetStringValue("CompanyName");
    stamp.product = version.GetStringValue("ProductName");
    stamp.version = version.GetStringValue("FileVersion");
    return stamp;
}

} // namespace configio
