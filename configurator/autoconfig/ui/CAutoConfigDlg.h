// "Auto Configuration ": the options of one Auto Config run over
// CAutoConfigPresenter. The file controls follow the export check box;
// "Browse..." asks for the file. Modal.
#pragma once

#include <wx/dialog.h>

#include "configurator/autoconfig/CAutoConfigPresenter.h"

class wxCheckBox;
class wxTextCtrl;

namespace configautoui {

class CAutoConfigDlg final : public wxDialog {
public:
    enum : int {
        IDC_AUTO_EXPORT = 1080,
        IDC_FILE_NAME = 1081,
        IDC_BROWSE = 1082,
        IDC_FILE_LABEL = 1083,
        IDC_DELETE_FIRST = 1084,
        IDC_SELECT_DEVICES = 1085,
    };

    CAutoConfigDlg(wxWindow* parent, const configauto::CAutoConfigDlgData& data);

    const configauto::CAutoConfigDlgData& Data() const { return m_presenter.Data(); }
    bool TransferDataFromWindow() override;

    // Shows the dialog on data; true on OK, with data as the user left it.
    static bool Run(wxWindow* parent, configauto::CAutoConfigDlgData& data);

private:
    void UpdateFileControls();

    configauto::CAutoConfigPresenter m_presenter;
    wxCheckBox* m_selectDevices;
    wxCheckBox* m_deleteFirst;
    wxCheckBox* m_autoExport;
    wxTextCtrl* m_fileName;
};

} // namespace configautoui
