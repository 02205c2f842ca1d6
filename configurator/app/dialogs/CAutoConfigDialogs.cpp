/*
 * Passes each request on to the matching dialog's Run, with the application's current top window
 * as parent. The arguments go through by reference and the dialog's answer comes back unchanged,
 * so nothing is kept here between calls.
 */
#include "configurator/app/dialogs/CAutoConfigDialogs.h"

#include <wx/app.h>

#include "configurator/autoconfig/ui/CAutoConfigDlg.h"
#include "configurator/autoconfig/ui/CSelectDevicesDlg.h"

namespace configapp {

bool CAutoConfigDialogs::RunAutoConfigDialog(configauto::CAutoConfigDlgData& data)
{
    return configautoui::CAutoConfigDlg::Run(wxTheApp->GetTopWindow(), data);
}

bool CAutoConfigDialogs::RunSelectDevicesDialog(configauto::CStationList& list, std::vector<std::string>& checked,
                                                const configauto::CDiscoverySettings& settings)
{
    return configautoui::CSelectDevicesDlg::Run(wxTheApp->GetTopWindow(), list, checked, settings);
}

} // namespace configapp
