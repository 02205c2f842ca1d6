// SelectServerDlg: "Select OPC Server", the list of the servers registered
// with an "OPC" subkey and the DA 1.0a choice.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>

#include "testclient/document/IClientUi.h"

namespace testclient {

class SelectServerDlg : public wxDialog {
public:
    enum { IDC_SERVERS = 1009, IDC_USE_DA10 = 1018 };

    explicit SelectServerDlg(wxWindow* parent);

    // The choice after OK.
    CSelectServerResult Result() const;

    wxListBox* Servers() const { return m_servers; }
    wxCheckBox* UseDa10() const { return m_useDa10; }

private:
    wxListBox* m_servers;
    wxCheckBox* m_useDa10;
};

} // namespace testclient
