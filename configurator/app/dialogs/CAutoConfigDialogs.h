// What the OEM edition's Auto Config command shows, with windows: it
// closes the main window's monitor pane and runs the command's dialogs over
// the application's top window. User-interface thread only.
#pragma once

#include <functional>

#include "configurator/autoconfig/IAutoConfigDialogs.h"

namespace configapp {

class CAutoConfigDialogs final : public configauto::IAutoConfigDialogs {
public:
    explicit CAutoConfigDialogs(std::function<void()> closeMonitorView)
        : m_closeMonitorView(std::move(closeMonitorView))
    {
    }

    void CloseMonitorView() override { m_closeMonitorView(); }
    bool RunAutoConfigDialog(configauto::CAutoConfigDlgData& data) override;
    bool RunSelectDevicesDialog(configauto::CStationList& list, std::vector<std::string>& checked,
                                const configauto::CDiscoverySettings& settings) override;

private:
    std::function<void()> m_closeMonitorView;
};

} // namespace configapp
