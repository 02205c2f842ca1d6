// "Select Devices": the stations of phase 1 in a list with check boxes,
// over CSelectDevicesPresenter; "Add..." asks for an address with "Add
// Device" (CAddDeviceDlg), "Remove" takes the selected entered station. The
// station list and the checked list are edited in place. Modal.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "configurator/autoconfig/CSelectDevicesPresenter.h"

class wxListCtrl;

namespace configautoui {

class CSelectDevicesDlg final : public wxDialog {
public:
    enum : int { IDC_DEVICE_LIST = 1086, IDC_ADD = 1087, IDC_REMOVE = 1088 };

    CSelectDevicesDlg(wxWindow* parent, configauto::CStationList& list, std::vector<std::string>& checked,
                      const configauto::CDiscoverySettings& settings);

    wxListCtrl* GetList() const { return m_devices; }

    // Shows the dialog; true on OK.
    static bool Run(wxWindow* parent, configauto::CStationList& list, std::vector<std::string>& checked,
                    const configauto::CDiscoverySettings& settings);

private:
    void FillList();
    // The marks and the selection of the list into the presenter.
    void CollectView();

    configauto::CSelectDevicesPresenter m_presenter;
    wxListCtrl* m_devices;
};

// "Add Device": one address, typed as dotted text. True on OK.
bool RunAddDeviceDialog(wxWindow* parent, std::string& address);

} // namespace configautoui
