/*
 * Builds a modal options dialog whose values live in the presenter while the controls only show
 * them. The constructor fills the controls from the presenter, the event handlers and
 * TransferDataFromWindow copy them back, and Run gives the result to its caller after OK.
 * wxWidgets itself calls TransferDataFromWindow when OK is pressed, before the dialog closes.
 */
#include "configurator/autoconfig/ui/CAutoConfigDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace configautoui {

CAutoConfigDlg::CAutoConfigDlg(wxWindow* parent, const configauto::CAutoConfigDlgData& data)
    : wxDialog(parent, wxID_ANY, "Auto Configuration "), m_presenter(data)
{
    // Controls created with this as parent are deleted by the dialog, and the nested sizers by the
    // top sizer, so nothing here is freed by hand.
    auto* intro = new wxBoxSizer(wxHORIZONTAL);
    intro->Add(new wxStaticBitmap(this, wxID_ANY,
                                  wxArtProvider::GetBitmap(wxART_EXECUTABLE_FILE, wxART_MESSAGE_BOX, wxSize(48, 48))),
               0, wxRIGHT, 40);
    intro->Add(new wxStaticText(this, wxID_ANY,
                                "This command will:\n  1) Discover all Corvellos on your local network\n"
                                "  2) Retrieve configuration data from the stations\n"
                                "  3) Configure the OPC server database"));

    m_selectDevices = new wxCheckBox(this, IDC_SELECT_DEVICES, "&Select devices for auto config");
    m_deleteFirst = new wxCheckBox(this, IDC_DELETE_FIRST, "&Delete all preexisting devices first");
    m_autoExport = new wxCheckBox(this, IDC_AUTO_EXPORT, "&Automatically export Corvello configuration file (.CSV)");
    m_fileName = new wxTextCtrl(this, IDC_FILE_NAME);
    m_fileName->SetMinSize(wxSize(420, -1));
    auto* file = new wxBoxSizer(wxHORIZONTAL);
    file->Add(m_fileName, 1, wxALIGN_CENTER_VERTICAL);
    file->Add(new wxButton(this, IDC_BROWSE, "&Browse..."), 0, wxALIGN_CENTER_VERTICAL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(this, wxID_OK, "OK");
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(intro, 0, wxALL, 10);
    top->AddSpacer(8);
    top->Add(m_selectDevices, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(m_deleteFirst, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(m_autoExport, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(new wxStaticText(this, IDC_FILE_LABEL, "&File name:"), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(file, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    // Hands the sizer tree to the dialog and sizes it to its contents, so it comes after
    // everything has been added.
    SetSizerAndFit(top);
    ok->SetDefault();

    const configauto::CAutoConfigDlgData& values = m_presenter.Data();
    m_selectDevices->SetValue(values.selectDevices);
    m_deleteFirst->SetValue(values.deleteFirst);
    m_autoExport->SetValue(values.autoExport);
    // ChangeValue sends no text event, unlike SetValue.
    m_fileName->ChangeValue(wxString::FromUTF8(values.fileName));
    // Needs all three file controls to exist, as FindWindow gives null for an unknown identifier,
    // and the presenter's data to be in place.
    UpdateFileControls();

    m_autoExport->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        // Stored first, because UpdateFileControls asks the presenter and not the check box.
        m_presenter.Data().autoExport = m_autoExport->GetValue();
        UpdateFileControls();
    });
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Brings typed but unsaved entries into the presenter before it browses, so it works
            // from what the user sees. Only the file name is copied back, and only when Browse
            // returns true.
            TransferDataFromWindow();
            if (m_presenter.Browse()) m_fileName->ChangeValue(wxString::FromUTF8(m_presenter.Data().fileName));
        },
        IDC_BROWSE);
}

void CAutoConfigDlg::UpdateFileControls()
{
    const bool enabled = m_presenter.FileControlsEnabled();
    for (int id : {IDC_FILE_LABEL, IDC_FILE_NAME, IDC_BROWSE}) FindWindow(id)->Enable(enabled);
}

// Returns true in every case, so it does not keep the dialog open on OK; the values are not
// checked here.
bool CAutoConfigDlg::TransferDataFromWindow()
{
    configauto::CAutoConfigDlgData& values = m_presenter.Data();
    values.selectDevices = m_selectDevices->GetValue();
    values.deleteFirst = m_deleteFirst->GetValue();
    values.autoExport = m_autoExport->GetValue();
    values.fileName = m_fileName->GetValue().utf8_string();
    return true;
}

bool CAutoConfigDlg::Run(wxWindow* parent, configauto::CAutoConfigDlgData& data)
{
    CAutoConfigDlg dialog(parent, data);
    // Any end other than OK returns before the assignment, so the caller's data keeps its values
    // even after edits or browsing.
    if (dialog.ShowModal() != wxID_OK) return false;
    data = dialog.Data();
    return true;
}

} // namespace configautoui
