// Phase 1 of Auto Config: the stations that answer the broadcast, then those
// whose addresses the user entered ("CorvelloManualIPs" of the
// configurator's options), each named by its controller. Every step reports
// its caption (weight 1) through the progress callback, which may throw to
// cancel; messages go to the configurator's user interface. A station whose
// name cannot name a device, or repeats an earlier station's name in any
// case, is reported and left out. User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "configurator/autoconfig/CModbusTcpClient.h"
#include "configurator/autoconfig/CStationList.h"
#include "platform/win/WinTypes.h"

namespace configauto {

// The addresses of a ";"-separated option text, in order.
std::vector<std::string> SplitAddresses(const std::string& text);

class CStationDiscovery {
public:
    using ProgressStep = std::function<void(const std::string& caption)>;

    CStationDiscovery(const CDiscoverySettings& settings, ProgressStep progress)
        : m_client(settings), m_progress(std::move(progress))
    {
    }

    // DiscoverLanStations, and when it succeeded AddManualStations; TRUE
    // when both succeeded.
    BOOL DiscoverStations(CStationList& list);
    // Appends the discovered stations (mode discovered); FALSE, after its
    // message, when the discovery failed.
    BOOL DiscoverLanStations(CStationList& list);
    // Appends the stations of the manual addresses that are not in the list
    // yet and answer a name read (mode manual, unit 1), in option order; an
    // address that does not parse or does not answer is skipped silently.
    BOOL AddManualStations(CStationList& list);

private:
    void Step(const char* caption);
    // Appends station unless its name is refused (then reported).
    void AppendStation(CStationList& list, CStationInfo station);

    CModbusTcpClient m_client;
    ProgressStep m_progress;
};

} // namespace configauto
