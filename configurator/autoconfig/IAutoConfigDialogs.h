// What the Auto Config command shows besides its messages and progress: the
// monitor pane it closes first, and its two dialogs. The application gives
// the windows; tests script them. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "configurator/autoconfig/CModbusTcpClient.h"
#include "configurator/autoconfig/CStationList.h"

namespace configauto {

// The values of the "Auto Configuration" dialog.
struct CAutoConfigDlgData {
    std::string fileName;
    bool autoExport = true;
    bool deleteFirst = false;
    bool selectDevices = true;
};

class IAutoConfigDialogs {
public:
    virtual ~IAutoConfigDialogs() = default;
    virtual void CloseMonitorView() = 0;
    // "Auto Configuration": true on OK, with the values as the user left them.
    virtual bool RunAutoConfigDialog(CAutoConfigDlgData& data) = 0;
    // "Select Devices" on the stations and the checked addresses, both edited
    // in place (stations added or removed stay so even on Cancel); names of
    // added addresses are read with settings. True on OK.
    virtual bool RunSelectDevicesDialog(CStationList& list, std::vector<std::string>& checked,
                                        const CDiscoverySettings& settings) = 0;
};

} // namespace configauto
