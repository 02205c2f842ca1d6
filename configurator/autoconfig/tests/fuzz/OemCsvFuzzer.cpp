// A file the user imports: the input as the text of an OEM CSV file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    configauto::CStationList list;
    std::vector<std::string> refused;
    configauto::CCorvelloConfiguratorDoc::ParseOemCsvRecords(std::string(reinterpret_cast<const char*>(data), size),
                                                             list, refused);
    return 0;
}
