// WriteValueDlg: "Write Item Value  ", the value text and whether to write
// asynchronously.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "testclient/document/IClientUi.h"

namespace testclient {

class WriteValueDlg : public wxDialog {
public:
    enum { IDC_VALUE = 1013, IDC_ASYNC = 1014 };

    explicit WriteValueDlg(wxWindow* parent);
    CWriteValueResult Result() const;

    wxTextCtrl* Value() const { return m_value; }
    wxCheckBox* Asynchronous() const { return m_async; }

private:
    wxTextCtrl* m_value;
    wxCheckBox* m_async;
};

} // namespace testclient
