/*
 * Builds the confirmation from top to bottom: question, tick box, then the OK and Cancel buttons.
 * OK follows the state of the box.
 */
#include "configurator/app/CStartDBUpgradeDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "configurator/app/AppIds.h"
#include "configurator/database/ConfigStrings.h"

namespace configapp {

CStartDBUpgradeDlg::CStartDBUpgradeDlg(wxWindow* parent, const std::string& question)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(configdb::LoadConfigString(IDS_APP_TITLE)))
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(question), wxDefaultPosition, wxSize(420, -1)), 0,
               wxALL, 10);
    m_proceed = new wxCheckBox(this, wxID_ANY, "Proceed");
    sizer->Add(m_proceed, 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    // Must come after the button sizer, which creates the OK button that FindWindow looks up. wx
    // sends this event repeatedly, so OK is enabled or disabled soon after each click on the box.
    FindWindow(wxID_OK)->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Enable(m_proceed->IsChecked()); });
    CentreOnParent();
}

} // namespace configapp
