/*
 * Offers the servers from ListOpcServers for a single choice, along with the interface option. The
 * list is filled once, in the constructor; Result reads the controls directly, so it must be
 * called while the dialog object still exists.
 */
#include "testclient/SelectServerDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "testclient/document/ServerList.h"

namespace testclient {

SelectServerDlg::SelectServerDlg(wxWindow* parent) : wxDialog(parent, 132, "Select OPC Server")
{
    m_servers =
        new wxListBox(this, IDC_SERVERS, wxDefaultPosition, wxSize(280, 160), 0, nullptr, wxLB_SORT | wxLB_SINGLE);
    m_useDa10 = new wxCheckBox(this, IDC_USE_DA10, "&Use OPC 1.0a Interfaces");
    for (const std::string& server : ListOpcServers()) m_servers->Append(wxString::FromUTF8(server));
    // wxLB_SORT orders the names, so index 0 is the first in sorted order, not the first that
    // ListOpcServers returned.
    if (m_servers->GetCount() > 0) m_servers->SetSelection(0);
    m_servers->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EndModal(wxID_OK); });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_servers, 1, wxEXPAND | wxALL, 8);
    sizer->Add(m_useDa10, 0, wxLEFT | wxRIGHT, 8);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);
    m_servers->SetFocus();
}

CSelectServerResult SelectServerDlg::Result() const
{
    CSelectServerResult result;
    const int selection = m_servers->GetSelection();
    // With an empty list nothing is selected, and progId stays as CSelectServerResult initialises
    // it.
    if (selection != wxNOT_FOUND) result.progId = m_servers->GetString(unsigned(selection)).utf8_string();
    result.useDa10 = m_useDa10->GetValue();
    return result;
}

} // namespace testclient
