// GroupParamsDlg: "Group Parameters", the group's state read at start and
// sent by Apply and OK (CGroupParams holds the calls). It keeps its own
// reference of the group.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "platform/com/Atl.h"
#include "testclient/document/CGroupParams.h"

namespace testclient {

class GroupParamsDlg : public wxDialog {
public:
    enum {
        IDC_ACTIVE = 1011,
        IDC_NAME = 1012,
        IDC_RATE = 1013,
        IDC_DEADBAND = 1014,
        IDC_TIME_BIAS = 1015,
        IDC_LCID = 1016,
    };

    GroupParamsDlg(wxWindow* parent, IOPCGroupStateMgt* group, IClientUi& ui);

    const CGroupParams& Params() const { return m_params; }
    wxTextCtrl* Field(int id) const { return static_cast<wxTextCtrl*>(FindWindow(id)); }
    wxCheckBox* Active() const { return m_active; }
    // Apply: the fields to the members, the members to the group, and back.
    bool Apply();

private:
    bool FieldsToMembers();
    void MembersToFields();

    CComPtr<IOPCGroupStateMgt> m_group;
    IClientUi& m_ui;
    CGroupParams m_params;
    wxCheckBox* m_active;
};

} // namespace testclient
