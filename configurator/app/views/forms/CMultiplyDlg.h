// "Multiply Item": how many numbered copies of an item to make and how to
// name them; for data items also the first copy's address and the address
// increment between copies. The dialog opens with the first number, places
// and count of the last accepted one and keeps them only when OK is
// accepted.
#pragma once

#include <wx/dialog.h>

#include "configurator/uiseam/IConfigUI.h"

class wxPanel;

namespace configapp {

class CMultiplyDlg : public wxDialog {
public:
    CMultiplyDlg(wxWindow* parent, configuiseam::CMultiplyDialogData& data);
    // Runs the dialog; true when OK was accepted (data then holds the input).
    bool Run();

private:
    void AddNumber(wxWindow* parent, wxSizer* sizer, UINT id, UINT spinId, const char* label, int minimum, int maximum);
    void Exchange(bool save);
    void OnOK();

    configuiseam::CMultiplyDialogData& m_data;
    wxPanel* m_extra = nullptr; // the address part of a data item
};

} // namespace configapp
