// The connection properties of the open database: its file name, the
// initialisation properties of the connection by name, and the provider's
// name and version. Only a Close button.
#pragma once

#include <wx/dialog.h>

#include "configurator/uiseam/IConfigUI.h"

class wxListCtrl;
class wxTextCtrl;

namespace configapp {

class CDBPropertiesDlg : public wxDialog {
public:
    CDBPropertiesDlg(wxWindow* parent, const configuiseam::CConnectionProperties& properties);

    wxTextCtrl* FileName() const { return m_fileName; }
    wxListCtrl* Properties() const { return m_list; }
    wxTextCtrl* Provider() const { return m_provider; }

private:
    wxTextCtrl* m_fileName;
    wxListCtrl* m_list;
    wxTextCtrl* m_provider;
};

} // namespace configapp
