/*
 * Two tag forms edit alarm definitions: one has four limit rows, the other a single digital alarm.
 * The members sit between two transfers: ExchangeColumns exchanges them with the table's columns,
 * DoDataExchange with the controls, adding range checks. The limit form is driven by kRows, whose
 * index also selects the entry in m_rows. After loading and when an enabling check box changes,
 * the update methods enable or disable the dependent controls; they read the check boxes, not the
 * members.
 */
#include "configurator/app/views/forms/CAlarmViews.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

namespace configapp {

namespace {

enum : UINT {
    IDC_UPDATE_RATE = 1116,
    IDC_DEADBAND = 1115,
    IDC_RETURN = 1129,
    IDC_RETURN_MESSAGE = 1130,
    IDC_ENABLE = 1128,
    IDC_VALUE = 1125,
    IDC_MESSAGE = 1126,
    IDC_SEVERITY = 1127,
    // The same number as the ack box of the HiHi row in kRows; that box belongs to the limit form
    // and this one to the digital form, so neither form holds both.
    IDC_ACK = 1111,
};

struct CRowIds {
    const char* caption;
    const char* column; // the column names' prefix
    UINT enable, value, message, severity, ack;
};
// The position here is the row number used throughout: kRows[1] and m_rows[1] both mean Hi. Adding
// a row also means changing m_rows, the loops that count to 4 and the order list in
// ExchangeColumns.
const CRowIds kRows[] = {
    {"&HiHi", "HiHi", 1095, 1096, 1097, 1098, 1111},
    {"H&i", "Hi", 1099, 1100, 1101, 1102, 1112},
    {"L&o", "Lo", 1103, 1104, 1105, 1106, 1113},
    {"&LoLo", "LoLo", 1107, 1108, 1109, 1110, 1114},
};

// The update rate: milliseconds on the form, seconds in the column.
void AddUpdateRate(wxWindow* parent, wxSizer* sizer)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, "&Update rate:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(new wxTextCtrl(parent, int(IDC_UPDATE_RATE), "", wxDefaultPosition, wxSize(90, -1)));
    row->Add(new wxStaticText(parent, wxID_ANY, "ms"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    sizer->Add(row, 0, wxALL, 2);
}

} // namespace

// ---- Limit alarms ----

void CLimitAlarmView::CreateControls()
{
    AddUpdateRate(Parent(), Sizer());
    AddEdit(IDC_DEADBAND, "&Deadband:", 0, 90);
    BeginGroup("Limit alarm definition");
    auto* grid = new wxFlexGridSizer(5, 4, 8);
    for (const char* heading : {"", "Value", "Message Body", "Severity", "Req. Ack."})
        grid->Add(new wxStaticText(Parent(), wxID_ANY, heading));
    for (const CRowIds& row : kRows) {
        grid->Add(new wxCheckBox(Parent(), int(row.enable), row.caption));
        grid->Add(new wxTextCtrl(Parent(), int(row.value), "", wxDefaultPosition, wxSize(90, -1)));
        grid->Add(new wxTextCtrl(Parent(), int(row.message), "", wxDefaultPosition, wxSize(180, -1)));
        grid->Add(new wxTextCtrl(Parent(), int(row.severity), "", wxDefaultPosition, wxSize(60, -1)));
        grid->Add(new wxCheckBox(Parent(), int(row.ack), ""));
    }
    Sizer()->Add(grid, 0, wxALL, 4);
    EndGroup();
    AddCheck(IDC_RETURN, "&Return to normal");
    AddEdit(IDC_RETURN_MESSAGE, "", 0, 240);
}

void CLimitAlarmView::ExchangeColumns(CDBExchange& dx)
{
    // Hi, HiHi, Lo, LoLo: the order of the table's columns.
    const size_t order[] = {1, 0, 2, 3};
    // Joins prefix and suffix: column(1, "Enable") gives "HiEnable", column(0, "Value") gives
    // "HiHiValue".
    auto column = [](size_t row, const char* what) { return std::string(kRows[row].column) + what; };
    DBX_Text(dx, "Name", m_name);
    DBX_DWord(dx, "UpdateRate", m_updateRate, false);
    for (size_t row : order) DBX_Long(dx, column(row, "Enable"), m_rows[row].enable);
    DBX_Double(dx, "DeadBand", m_deadBand);
    for (size_t row : order) DBX_Text(dx, column(row, "MessageBody"), m_rows[row].message);
    for (size_t row : order) DBX_Long(dx, column(row, "Severity"), m_rows[row].severity);
    for (size_t row : order) DBX_Double(dx, column(row, "Value"), m_rows[row].value);
    // The acknowledge columns go in kRows order, HiHi, Hi, Lo, LoLo, and not by the order list
    // used for the groups above.
    for (size_t row = 0; row < 4; ++row) DBX_Long(dx, column(row, "AckRequired"), m_rows[row].ack);
    DBX_Long(dx, "ReturnToNormalEnable", m_returnToNormal);
    DBX_Text(dx, "ReturnToNormalMessageBody", m_returnMessage);
}

void CLimitAlarmView::DoDataExchange(CFormDataExchange& dx)
{
    dx.Text(IDC_FORM_NAME, m_name, 50);
    dx.UInt(IDC_UPDATE_RATE, m_updateRate);
    // The check follows the transfer, so on a save it sees the value just read; the limits are in
    // the form's milliseconds.
    dx.Range(IDC_UPDATE_RATE, m_updateRate, 50ul, 100000000ul);
    dx.Double(IDC_DEADBAND, m_deadBand);
    for (size_t i = 0; i < 4; ++i) {
        const CRowIds& ids = kRows[i];
        CRow& row = m_rows[i];
        dx.Check(ids.enable, row.enable);
        dx.Double(ids.value, row.value);
        dx.Text(ids.message, row.message, 50);
        // The row keeps a signed long while UInt and Range are given an unsigned long, so the
        // value passes through a local and is written back afterwards.
        unsigned long severity = static_cast<unsigned long>(row.severity);
        dx.UInt(ids.severity, severity);
        dx.Range(ids.severity, severity, 1ul, 1000ul);
        row.severity = long(severity);
        dx.Check(ids.ack, row.ack);
    }
    dx.Check(IDC_RETURN, m_returnToNormal);
    dx.Text(IDC_RETURN_MESSAGE, m_returnMessage, 50);
}

void CLimitAlarmView::AfterDataLoaded()
{
    // Setting a check box from code sends no click event, so the dependent controls are brought in
    // line here, once the boxes hold the loaded values.
    for (size_t row = 0; row < 4; ++row) UpdateRow(row);
    UpdateReturnToNormal();
}

void CLimitAlarmView::OnControlCommand(int id)
{
    for (size_t row = 0; row < 4; ++row) {
        if (int(kRows[row].enable) == id) {
            // This row may have been the first one switched on or the last one switched off, so
            // the return controls are updated as well.
            UpdateRow(row);
            UpdateReturnToNormal();
        }
    }
    if (id == int(IDC_RETURN)) UpdateReturnToNormal();
}

void CLimitAlarmView::UpdateRow(size_t row)
{
    const CRowIds& ids = kRows[row];
    const bool on = IsChecked(ids.enable);
    for (UINT id : {ids.value, ids.message, ids.severity, ids.ack}) Enable(id, on);
}

void CLimitAlarmView::UpdateReturnToNormal()
{
    // Return to normal needs at least one limit: with only Lo ticked its box is available, with
    // none ticked it is disabled. The message field also needs the return box itself ticked.
    bool any = false;
    for (const CRowIds& ids : kRows) any = any || IsChecked(ids.enable);
    Enable(IDC_RETURN, any);
    Enable(IDC_RETURN_MESSAGE, any && IsChecked(IDC_RETURN));
}

// ---- Digital alarms ----

void CDigitalAlarmView::CreateControls()
{
    AddUpdateRate(Parent(), Sizer());
    BeginGroup("Digital alarm definition");
    AddCheck(IDC_ENABLE, "&Enable");
    wxChoice* value = AddChoice(IDC_VALUE, "&Value:");
    // A save puts these texts into m_value, which goes to the AlarmValue column, so changing them
    // changes the stored data.
    value->Append("False (0)");
    value->Append("True (1)");
    AddEdit(IDC_MESSAGE, "&Message Body:", 0, 240);
    // The filter takes digits only, so a sign or a letter cannot be typed into the unsigned
    // severity.
    AddEdit(IDC_SEVERITY, "&Severity:", 0, 60)->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    AddCheck(IDC_ACK, "Req. Ack.:");
    EndGroup();
    AddCheck(IDC_RETURN, "&Return to normal");
    AddEdit(IDC_RETURN_MESSAGE, "", 0, 240);
}

void CDigitalAlarmView::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_DWord(dx, "UpdateRate", m_updateRate, false);
    DBX_Long(dx, "Enable", m_enable);
    DBX_Text(dx, "AlarmValue", m_value, false);
    DBX_Text(dx, "MessageBody", m_message);
    DBX_DWord(dx, "Severity", m_severity);
    DBX_Long(dx, "AckRequired", m_ack);
    DBX_Text(dx, "ReturnToNormalMessageBody", m_returnMessage);
    DBX_Long(dx, "ReturnToNormalEnable", m_returnToNormal);
}

void CDigitalAlarmView::DoDataExchange(CFormDataExchange& dx)
{
    dx.Text(IDC_FORM_NAME, m_name, 50);
    dx.UInt(IDC_UPDATE_RATE, m_updateRate);
    dx.Range(IDC_UPDATE_RATE, m_updateRate, 50ul, 100000000ul);
    dx.Check(IDC_ENABLE, m_enable);
    // On a save the whole entry text, such as "True (1)", goes into m_value; with no entry
    // selected m_value keeps what it had.
    if (wxChoice* value = Combo(IDC_VALUE)) {
        if (!dx.IsSave())
            SelectEntryByPrefix(*value, m_value);
        else if (value->GetSelection() != wxNOT_FOUND)
            m_value = value->GetStringSelection().utf8_string();
    }
    dx.Text(IDC_MESSAGE, m_message, 50);
    dx.UInt(IDC_SEVERITY, m_severity);
    dx.Range(IDC_SEVERITY, m_severity, 1ul, 1000ul);
    dx.Check(IDC_ACK, m_ack);
    dx.Check(IDC_RETURN, m_returnToNormal);
    dx.Text(IDC_RETURN_MESSAGE, m_returnMessage, 50);
}

void CDigitalAlarmView::AfterDataLoaded()
{
    UpdateAlarmControls();
    UpdateReturnToNormal();
}

void CDigitalAlarmView::OnControlCommand(int id)
{
    if (id == int(IDC_ENABLE)) UpdateAlarmControls();
    // The enable box governs the return controls too, so a click on it updates both groups, while
    // the return box affects only its message field.
    if (id == int(IDC_ENABLE) || id == int(IDC_RETURN)) UpdateReturnToNormal();
}

void CDigitalAlarmView::UpdateAlarmControls()
{
    const bool on = IsChecked(IDC_ENABLE);
    for (UINT id : {IDC_MESSAGE, IDC_SEVERITY, IDC_VALUE, IDC_ACK}) Enable(id, on);
}

void CDigitalAlarmView::UpdateReturnToNormal()
{
    const bool on = IsChecked(IDC_ENABLE);
    Enable(IDC_RETURN, on);
    Enable(IDC_RETURN_MESSAGE, on && IsChecked(IDC_RETURN));
}

} // namespace configapp
