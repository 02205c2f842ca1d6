// The confirmation of a structure upgrade: the warning icon, the question,
// the note that the upgrade can't be undone and the "Proceed with database
// upgrade" box, which must be ticked before OK takes effect.
#pragma once

#include <string>

#include <wx/dialog.h>

class wxCheckBox;
class wxTextCtrl;

namespace configapp {

class CStartDBUpgradeDlg : public wxDialog {
public:
    enum : int { IDC_ICON = 1009, IDC_PROCEED = 1058, IDC_QUESTION = 1059 };

    CStartDBUpgradeDlg(wxWindow* parent, const std::string& question);
    wxCheckBox* Proceed() const { return m_proceed; }

private:
    wxCheckBox* m_proceed;
    wxTextCtrl* m_question;
};

} // namespace configapp
