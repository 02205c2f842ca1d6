// ServerStatusDlg: "Server Status", the server's status read at start and
// every 800 ms until OK. It keeps its own reference of the server.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "platform/com/Atl.h"
#include "testclient/document/CServerStatusView.h"

namespace testclient {

class ServerStatusDlg : public wxDialog {
public:
    enum {
        IDC_START = 1000,
        IDC_LAST = 1001,
        IDC_CURRENT = 1002,
        IDC_GROUPS = 1003,
        IDC_STATE = 1004,
        IDC_BANDWIDTH = 1005,
        IDC_VERSION = 1015,
    };
    static constexpr int kTimerId = 4;
    static constexpr int kTimerMs = 800;

    ServerStatusDlg(wxWindow* parent, IOPCServer* server, const std::string& version, IClientUi& ui);

    wxString FieldText(int id) const { return static_cast<wxTextCtrl*>(FindWindow(id))->GetValue(); }
    // One tick of the timer.
    void ReadStatus();

private:
    CComPtr<IOPCServer> m_server;
    IClientUi& m_ui;
    CServerStatusView m_view;
    wxTimer m_timer;
};

} // namespace testclient
