/*
 * Edits one OPC group's settings in a form, moving values between the text fields, m_params and
 * the group. The constructor loads the group into m_params and shows it. Apply runs the other way:
 * it parses the fields into m_params, sends them, then fills the fields again because the group
 * may have revised the update rate. The OK button closes the dialog only when Apply returns true.
 */
#include "testclient/GroupParamsDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace testclient {

GroupParamsDlg::GroupParamsDlg(wxWindow* parent, IOPCGroupStateMgt* group, IClientUi& ui)
    : wxDialog(parent, 133, "Group Parameters"), m_group(group), m_ui(ui)
{
    auto* fields = new wxFlexGridSizer(3, 4, 8);
    const auto addField = [&](int id, const char* label, const char* unit) {
        fields->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        fields->Add(new wxTextCtrl(this, id, "", wxDefaultPosition, wxSize(160, -1)), 1, wxEXPAND);
        fields->Add(new wxStaticText(this, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL);
    };
    addField(IDC_NAME, "Name", "");
    addField(IDC_RATE, "Update Rate", "mSec");
    addField(IDC_DEADBAND, "Deadband", "% FS");
    addField(IDC_TIME_BIAS, "Time Bias", "");
    addField(IDC_LCID, "LCID", "");
    m_active = new wxCheckBox(this, IDC_ACTIVE, "Active");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxRIGHT, 4);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 4);
    buttons->Add(new wxButton(this, wxID_APPLY, "Apply"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(fields, 0, wxEXPAND | wxALL, 8);
    sizer->Add(m_active, 0, wxLEFT | wxRIGHT, 8);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(sizer);

    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Apply(); }, wxID_APPLY);
    // This handler doesn't skip the event, so wxDialog's own OK handling, which would close
    // without sending anything, doesn't run.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (Apply()) EndModal(wxID_OK);
        },
        wxID_OK);

    // With a null group m_params keeps its defaults: the number fields show 0, and Apply returns
    // false.
    if (m_group) LoadGroupParams(m_group, m_ui, m_params);
    MembersToFields();
    Field(IDC_NAME)->SetFocus();
}

bool GroupParamsDlg::FieldsToMembers()
{
    // Parsing goes into a copy, so a bad field leaves m_params untouched. The copy also carries
    // over the two group handles, which no field shows.
    CGroupParams read = m_params;
    unsigned long rate = 0, lcid = 0;
    long bias = 0;
    double deadband = 0;
    // unsigned long can be 64 bits wide: 4294967296 would then parse, yet become 0 as a DWORD, so
    // the bounds are checked before the casts below.
    if (!Field(IDC_RATE)->GetValue().ToULong(&rate) || rate > 0xFFFFFFFFul ||
        !Field(IDC_LCID)->GetValue().ToULong(&lcid) || lcid > 0xFFFFFFFFul ||
        !Field(IDC_TIME_BIAS)->GetValue().ToLong(&bias) || bias < INT32_MIN || bias > INT32_MAX) {
        m_ui.MessageBox("Please enter an integer.", "");
        return false;
    }
    // ToCDouble expects a decimal point whatever the locale, matching FromCDouble in
    // MembersToFields. The 0 to 100 range is left to ApplyGroupParams.
    if (!Field(IDC_DEADBAND)->GetValue().ToCDouble(&deadband)) {
        m_ui.MessageBox("Please enter a number.", "");
        return false;
    }
    read.name = Field(IDC_NAME)->GetValue().utf8_string();
    read.updateRate = DWORD(rate);
    read.lcid = DWORD(lcid);
    read.timeBias = LONG(bias);
    read.deadband = FLOAT(deadband);
    read.active = m_active->GetValue();
    m_params = read;
    return true;
}

void GroupParamsDlg::MembersToFields()
{
    Field(IDC_NAME)->ChangeValue(wxString::FromUTF8(m_params.name));
    Field(IDC_RATE)->ChangeValue(wxString::Format("%u", unsigned(m_params.updateRate)));
    Field(IDC_DEADBAND)->ChangeValue(wxString::FromCDouble(m_params.deadband));
    Field(IDC_TIME_BIAS)->ChangeValue(wxString::Format("%d", int(m_params.timeBias)));
    Field(IDC_LCID)->ChangeValue(wxString::Format("%u", unsigned(m_params.lcid)));
    m_active->SetValue(m_params.active);
}

bool GroupParamsDlg::Apply()
{
    // The order matters: m_params must hold the parsed fields before it is sent. If the deadband
    // is then refused, m_params keeps the new values and the fields stay as typed.
    if (!m_group || !FieldsToMembers() || !ApplyGroupParams(m_group, m_ui, m_params)) return false;
    MembersToFields();
    return true;
}

} // namespace testclient
