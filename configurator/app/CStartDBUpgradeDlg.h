// The confirmation of a structure upgrade: the question and a "Proceed"
// box that must be ticked before OK takes effect.
#pragma once

#include <string>

#include <wx/dialog.h>

class wxCheckBox;

namespace configapp {

class CStartDBUpgradeDlg : public wxDialog {
public:
    CStartDBUpgradeDlg(wxWindow* parent, const std::string& question);
    wxCheckBox* Proceed() const { return m_proceed; }

private:
    wxCheckBox* m_proceed;
};

} // namespace configapp
