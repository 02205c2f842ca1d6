// The compaction dialog: the connected database or another file (with its
// browse button), user name and password, and whether a backup copy is made
// first. The connected choice is disabled when that database can't be
// compacted.
#pragma once

#include <wx/dialog.h>

#include "configurator/uiseam/IConfigUI.h"

class wxButton;
class wxCheckBox;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

namespace configapp {

class CCompactRepairDlg : public wxDialog {
public:
    CCompactRepairDlg(wxWindow* parent, configuiseam::CCompactRepairData& data);
    // Runs the dialog; on OK the choices go into the data. True on OK.
    bool Run();

    wxRadioButton* Connected() const { return m_connected; }
    wxRadioButton* Other() const { return m_other; }
    wxTextCtrl* File() const { return m_file; }
    wxTextCtrl* Password() const { return m_password; }
    wxCheckBox* BlankPassword() const { return m_blank; }
    wxCheckBox* Backup() const { return m_backup; }

private:
    void UpdateControls();
    void OnBrowse();

    configuiseam::CCompactRepairData& m_data;
    wxRadioButton* m_connected;
    wxRadioButton* m_other;
    wxTextCtrl* m_file;
    wxButton* m_browse;
    wxStaticText* m_userLabel;
    wxTextCtrl* m_user;
    wxStaticText* m_passwordLabel;
    wxTextCtrl* m_password;
    wxCheckBox* m_blank;
    wxCheckBox* m_backup;
};

} // namespace configapp
