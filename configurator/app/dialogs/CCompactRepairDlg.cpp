/*
 * Lets the user choose the database to compact and how to sign in to it. The constructor fills the
 * controls from the caller's data, UpdateControls enables those that fit the current choice, and
 * Run writes the choices back on OK. The data is held by reference, so it must outlive the dialog.
 */
#include "configurator/app/dialogs/CCompactRepairDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {
namespace {

wxString Text(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// "Name (*.x)\n*.x\n...\n\n" as a file dialog's wildcard.
wxString Wildcard(const std::string& filter)
{
    wxString result;
    size_t start = 0;
    // Each line becomes one field, joined by "|", and the empty line at the end stops the loop:
    // "Name (*.x)\n*.x\n\n" gives "Name (*.x)|*.x". A filter without a closing line break ends at
    // its last field, and an empty one gives an empty wildcard.
    while (start < filter.size()) {
        const size_t end = filter.find('\n', start);
        const std::string part = filter.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) break;
        if (!result.empty()) result += "|";
        result += Text(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

} // namespace

CCompactRepairDlg::CCompactRepairDlg(wxWindow* parent, configuiseam::CCompactRepairData& data)
    : wxDialog(parent, wxID_ANY, "Compact/Repair MS Access Database"), m_data(data)
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Compact/Repair");
    wxWindow* group = box->GetStaticBox();
    // wxRB_GROUP starts a new group that the next radio button joins, so choosing one clears the
    // other.
    m_connected = new wxRadioButton(group, wxID_ANY, "&Connected Configuration Database", wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
    m_other = new wxRadioButton(group, wxID_ANY, "&Other Database");
    box->Add(m_connected, 0, wxALL, 4);
    box->Add(m_other, 0, wxLEFT | wxRIGHT | wxTOP, 4);
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    m_file = new wxTextCtrl(group, wxID_ANY, Text(data.file), wxDefaultPosition, wxSize(320, -1));
    m_browse = new wxButton(group, wxID_ANY, "&...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    fileRow->Add(m_file, 1, wxRIGHT, 4);
    fileRow->Add(m_browse);
    box->Add(fileRow, 0, wxEXPAND | wxALL, 4);
    auto* grid = new wxFlexGridSizer(2, 4, 8);
    m_userLabel = new wxStaticText(group, wxID_ANY, "User &name:");
    m_user = new wxTextCtrl(group, wxID_ANY, Text(data.userName));
    m_passwordLabel = new wxStaticText(group, wxID_ANY, "&Password:");
    // The password field starts empty even if the data already holds a password; the user name and
    // file are filled in.
    m_password = new wxTextCtrl(group, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    grid->Add(m_userLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_user, 1, wxEXPAND);
    grid->Add(m_passwordLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_password, 1, wxEXPAND);
    grid->AddGrowableCol(1);
    box->Add(grid, 0, wxEXPAND | wxALL, 4);
    m_blank = new wxCheckBox(group, wxID_ANY, "&Use blank password");
    m_blank->SetValue(data.blankPassword);
    box->Add(m_blank, 0, wxALL, 4);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(box, 0, wxEXPAND | wxALL, 8);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    m_backup = new wxCheckBox(this, wxID_ANY, "Backup original database before compacting starts (recommended)");
    m_backup->SetValue(data.backup);
    sizer->Add(m_backup, 0, wxALL, 8);
    auto* note = new wxBoxSizer(wxHORIZONTAL);
    note->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX)), 0,
              wxRIGHT, 8);
    auto* text = new wxStaticText(this, wxID_ANY,
                                  "Make sure that all users are disconnected from the database before the "
                                  "compacting/repairing procedure starts.");
    // Wrapping has to come before the dialog is fitted, or the long sentence would set its width.
    text->Wrap(360);
    note->Add(text, 1);
    sizer->Add(note, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);

    // An unusable connected database overrides the stored mode: with mode 0 and connectedUsable
    // false, the other database is selected, so the dialog never opens on a disabled choice.
    const bool other = data.mode == 1 || !data.connectedUsable;
    m_connected->Enable(data.connectedUsable);
    (other ? m_other : m_connected)->SetValue(true);
    // Both radio buttons are bound, because the event comes from the one just selected; the check
    // box matters too, as it governs the password field.
    for (wxWindow* window :
         {static_cast<wxWindow*>(m_connected), static_cast<wxWindow*>(m_other), static_cast<wxWindow*>(m_blank)})
        window->Bind(window == m_blank ? wxEVT_CHECKBOX : wxEVT_RADIOBUTTON,
                     [this](wxCommandEvent&) { UpdateControls(); });
    m_browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
    SetSizerAndFit(sizer);
    // Setting values from code sends no events, so the first state of the controls has to be
    // worked out here.
    UpdateControls();
    CentreOnParent();
}

// The file and sign-in controls apply to the other database only, and the password also needs the
// blank-password box cleared. Disabled controls keep their contents, so switching back and forth
// loses nothing.
void CCompactRepairDlg::UpdateControls()
{
    const bool other = m_other->GetValue();
    for (wxWindow* window :
         {static_cast<wxWindow*>(m_file), static_cast<wxWindow*>(m_browse), static_cast<wxWindow*>(m_userLabel),
          static_cast<wxWindow*>(m_user), static_cast<wxWindow*>(m_blank)})
        window->Enable(other);
    m_passwordLabel->Enable(other && !m_blank->GetValue());
    m_password->Enable(other && !m_blank->GetValue());
}

void CCompactRepairDlg::OnBrowse()
{
    wxFileDialog dialog(this, Text(configuiseam::LoadConfigString(50357)), "", "",
                        Wildcard(configuiseam::LoadConfigString(50356)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // Cancelling leaves the typed path as it was.
    if (dialog.ShowModal() == wxID_OK) m_file->SetValue(dialog.GetPath());
}

// On Cancel the data stays untouched. On OK the fields are stored whatever the mode, so with mode
// 0 the file and user name may still hold text, and a reader of the data must look at the mode
// first.
bool CCompactRepairDlg::Run()
{
    if (ShowModal() != wxID_OK) return false;
    m_data.mode = m_other->GetValue() ? 1 : 0;
    m_data.file = m_file->GetValue().utf8_string();
    m_data.userName = m_user->GetValue().utf8_string();
    m_data.blankPassword = m_blank->GetValue();
    // The blank-password box wins over text typed before it was ticked, which remains in the
    // disabled field.
    m_data.password = m_data.blankPassword ? std::string() : m_password->GetValue().utf8_string();
    m_data.backup = m_backup->GetValue();
    return true;
}

} // namespace configapp
