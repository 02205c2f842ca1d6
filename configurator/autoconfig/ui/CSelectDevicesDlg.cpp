/*
 * Shows a list of stations with check boxes and leaves the decisions to a presenter. Each of the
 * bound button handlers first copies the marks and the selection from the list into the presenter,
 * then calls the presenter's operation. Add and Remove afterwards rebuild the list from the
 * presenter's rows, so a row has the same index on both sides. A second, smaller dialog asks for
 * one address and is handed to the presenter as a callback.
 */
#include "configurator/autoconfig/ui/CSelectDevicesDlg.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace configautoui {

CSelectDevicesDlg::CSelectDevicesDlg(wxWindow* parent, configauto::CStationList& list,
                                     std::vector<std::string>& checked, const configauto::CDiscoverySettings& settings)
    : wxDialog(parent, wxID_ANY, "Select Devices"), m_presenter(list, checked, settings)
{
    m_devices = new wxListCtrl(this, IDC_DEVICE_LIST, wxDefaultPosition, wxSize(540, 300),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
    // Check boxes must be switched on before FillList runs, because CheckItem and IsItemChecked
    // depend on them.
    m_devices->EnableCheckBoxes();
    m_devices->AppendColumn("Name", wxLIST_FORMAT_LEFT, 215);
    m_devices->AppendColumn("IP Address", wxLIST_FORMAT_LEFT, 100);
    // Wide enough for the headers and "Discovered" in this toolkit's font.
    m_devices->AppendColumn("Unit Identifier", wxLIST_FORMAT_RIGHT, 110);
    m_devices->AppendColumn("Mode", wxLIST_FORMAT_RIGHT, 100);

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(new wxButton(this, IDC_ADD, "&Add..."), 0, wxEXPAND | wxBOTTOM, 8);
    buttons->Add(new wxButton(this, IDC_REMOVE, "&Remove"), 0, wxEXPAND);
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(this, wxID_OK, "OK");
    buttons->Add(ok, 0, wxEXPAND | wxBOTTOM, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxEXPAND);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(m_devices, 1, wxEXPAND | wxALL, 10);
    top->Add(buttons, 0, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 10);
    SetSizerAndFit(top);
    ok->SetDefault();
    FillList();

    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Marks live in the control until this call. FillList deletes the rows, so a mark
            // changed since the last fill would be lost without it.
            CollectView();
            m_presenter.Add([this](std::string& address) { return RunAddDeviceDialog(this, address); });
            FillList();
        },
        IDC_ADD);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            CollectView();
            m_presenter.Remove();
            FillList();
        },
        IDC_REMOVE);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            CollectView();
            // The dialog stays open when the presenter refuses. The event is not skipped, so
            // wxDialog's own handling of OK does not close it either. Cancel has no handler here
            // and takes the wxDialog default.
            if (m_presenter.Ok()) EndModal(wxID_OK);
        },
        wxID_OK);
}

void CSelectDevicesDlg::FillList()
{
    m_devices->DeleteAllItems();
    long index = 0;
    for (const configauto::CSelectDevicesRow& row : m_presenter.Rows()) {
        // InsertItem creates the row with its first column; the other cells and the mark can be
        // set after that.
        m_devices->InsertItem(index, wxString::FromUTF8(row.name));
        m_devices->SetItem(index, 1, wxString::FromUTF8(row.ipAddress));
        m_devices->SetItem(index, 2, wxString::FromUTF8(row.unitId));
        m_devices->SetItem(index, 3, wxString::FromUTF8(row.mode));
        m_devices->CheckItem(index, row.checked);
        ++index;
    }
}

void CSelectDevicesDlg::CollectView()
{
    for (long index = 0; index < m_devices->GetItemCount(); ++index)
        m_presenter.SetChecked(std::size_t(index), m_devices->IsItemChecked(index));
    // GetNextItem starts before the first row with -1 and also returns -1 when nothing is
    // selected, which becomes an empty optional rather than an index.
    const long selected = m_devices->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    m_presenter.Select(selected < 0 ? std::nullopt : std::optional<std::size_t>(std::size_t(selected)));
}

bool CSelectDevicesDlg::Run(wxWindow* parent, configauto::CStationList& list, std::vector<std::string>& checked,
                            const configauto::CDiscoverySettings& settings)
{
    CSelectDevicesDlg dialog(parent, list, checked, settings);
    return dialog.ShowModal() == wxID_OK;
}

bool RunAddDeviceDialog(wxWindow* parent, std::string& address)
{
    // The dialog lives on the stack; its controls are child windows and go with it.
    wxDialog dialog(parent, wxID_ANY, "Add Device");
    auto* text = new wxTextCtrl(&dialog, 1064, wxString::FromUTF8(address));
    text->SetMinSize(wxSize(180, -1));
    auto* field = new wxBoxSizer(wxHORIZONTAL);
    field->Add(new wxStaticText(&dialog, wxID_ANY, "IP Address:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    field->Add(text, 1);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(&dialog, wxID_OK, "OK");
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(&dialog, wxID_CANCEL, "Cancel"));
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(field, 0, wxEXPAND | wxALL, 10);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    dialog.SetSizerAndFit(top);
    // Return in the box presses OK.
    ok->SetDefault();
    // The cursor starts in the address box, so typing needs no click first.
    text->SetFocus();
    // Leaving here keeps the caller's address as it was; it is written after OK alone.
    if (dialog.ShowModal() != wxID_OK) return false;
    address = text->GetValue().utf8_string();
    return true;
}

} // namespace configautoui
