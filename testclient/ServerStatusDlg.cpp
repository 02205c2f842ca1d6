/*
 * Displays a server's status in read-only fields and keeps it current with a timer. Each tick
 * calls ReadStatus, which has ReadServerStatus refill m_view and then copies its texts to the
 * fields. The timer's events come to the dialog itself, told apart by kTimerId.
 */
#include "testclient/ServerStatusDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace testclient {

ServerStatusDlg::ServerStatusDlg(wxWindow* parent, IOPCServer* server, const std::string& version, IClientUi& ui)
    : wxDialog(parent, 131, "Server Status"), m_server(server), m_ui(ui), m_timer(this, kTimerId)
{
    // ReadServerStatus doesn't fill in the version, so it is set once here and stays through the
    // later reads.
    m_view.version = version;
    const auto field = [this](int id) {
        return new wxTextCtrl(this, id, "", wxDefaultPosition, wxSize(220, -1), wxTE_READONLY);
    };
    auto* grid = new wxFlexGridSizer(3, 4, 8);
    const auto row = [&](const char* label, int id, const char* unit) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(field(id), 1, wxEXPAND);
        grid->Add(new wxStaticText(this, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL);
    };
    row("OPC Data Access Version:", IDC_VERSION, "");
    row("Start", IDC_START, "");
    row("Last", IDC_LAST, "");
    row("Current", IDC_CURRENT, "");
    row("Groups", IDC_GROUPS, "");
    row("Bandwidth", IDC_BANDWIDTH, "%");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 0, wxEXPAND | wxALL, 8);
    sizer->Add(field(IDC_STATE), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(CreateButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { ReadStatus(); }, kTimerId);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Stopped first, so that no further tick asks the server once the dialog is closing.
            m_timer.Stop();
            EndModal(wxID_OK);
        },
        wxID_OK);
    // The first read fills the fields at once instead of after 800 ms. It has to follow the
    // creation of the controls, which ReadStatus looks up by ID.
    ReadStatus();
    m_timer.Start(kTimerMs);
}

void ServerStatusDlg::ReadStatus()
{
    // A failed read leaves m_view unchanged, so the title and the fields keep the texts of the
    // last good read.
    if (m_server && ReadServerStatus(m_server, m_ui, m_view)) SetTitle(wxString::FromUTF8(m_view.caption));
    const std::pair<int, const std::string*> fields[] = {
        {IDC_VERSION, &m_view.version}, {IDC_START, &m_view.start},   {IDC_LAST, &m_view.last},
        {IDC_CURRENT, &m_view.current}, {IDC_GROUPS, &m_view.groups}, {IDC_BANDWIDTH, &m_view.bandwidth},
        {IDC_STATE, &m_view.state},
    };
    for (const auto& [id, text] : fields)
        static_cast<wxTextCtrl*>(FindWindow(id))->ChangeValue(wxString::FromUTF8(*text));
}

} // namespace testclient
