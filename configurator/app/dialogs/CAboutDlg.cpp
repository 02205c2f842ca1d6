/*
 * Lays out an information icon, the application's name and version, and an OK button in one row.
 * The button needs no handler, as wxDialog itself closes on wxID_OK.
 */
#include "configurator/app/dialogs/CAboutDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "About Velmora Configurator")
{
    const wxString name = wxString::FromUTF8(configuiseam::LoadConfigString(IDS_APP_TITLE));
    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(new wxStaticText(this, ID_APP_NAME, name));
    texts->Add(new wxStaticText(this, ID_VERSION, "Version 3,0,0,1"), 0, wxTOP, 6);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);
    top->Add(texts, 1, wxALL, 10);
    top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 10);
    // Fitting comes after the last control is added and before centring, which depends on the
    // final size.
    SetSizerAndFit(top);
    CentreOnParent();
}

} // namespace configapp
