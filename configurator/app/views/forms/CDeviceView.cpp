/*
 * Edits one device through member variables placed between the item's columns and the controls:
 * ExchangeColumns handles the column side, DoDataExchange the control side with its range checks.
 * The type buttons pass through a table of stored codes, and the IP address control is read and
 * written by hand because it is a control of its own kind. The parameters box can be used for the
 * custom type alone. The template part of the form is left to the base class, whose methods are
 * called from the layout, both exchanges and the command handler.
 */
#include "configurator/app/views/forms/CDeviceView.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "configurator/app/views/forms/CIPAddressCtrl.h"

namespace configapp {

namespace {

enum : UINT {
    IDC_IP_ADDRESS = 1064,
    IDC_SIMULATE = 1083,
    IDC_UNIT = 1066,
    IDC_PORT = 1069,
    IDC_CUSTOM = 1005,
    IDC_PARAMETERS = 1013,
    IDC_READ_TIMEOUT = 1053,
    IDC_WRITE_TIMEOUT = 1054,
    IDC_TIMEOUTS_TO_SUSPEND = 1067,
    IDC_SUSPEND_PERIOD = 1068,
    IDC_DELAY = 1070,
    IDC_MERGE_BITS = 1055,
    IDC_MERGE_WORDS = 1056,
};

// Listed in button order, which must match the labels in CreateControls. The ids are not in
// sequence, and 1013 in their midst is the parameters box, so a test for a range of ids would not
// do.
const std::vector<UINT> kTypeIds = {1005, 1006, 1007, 1008, 1009, 1010, 1014, 1015, 1011, 1016, 1017, 1012};
// Index and code agree up to 6 and then part: "984" is index 7 but stored as 9, "Micro 84" is
// index 8 and stored as 7, and "Other (any)" is index 11 and stored as 8.
const CRadioPair kTypeValues[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 4},   {5, 5},
                                  {6, 6}, {7, 9}, {8, 7}, {9, 10}, {10, 11}, {11, 8}};

} // namespace

CDeviceView::CDeviceView(wxWindow* parent, configdoc::COPCDocument& document)
    : CTemplatedView(parent, document, "CDeviceView")
{
}

void CDeviceView::CreateControls()
{
    BeginRow();
    AddNote("IP Address:");
    auto* ip = new CIPAddressCtrl(Parent(), int(IDC_IP_ADDRESS));
    // The control reports edits through this callback, and OnIPAddressChanged decides whether they
    // count as a change to the form.
    ip->SetFieldChangedHandler([this] { OnIPAddressChanged(); });
    Sizer()->Add(ip, 0, wxALL, 2);
    AddCheck(IDC_SIMULATE, "&Simulate");
    EndGroup();
    BeginRow();
    // The validator keeps non-digits from being typed; the limits themselves are checked in
    // DoDataExchange. SetValidator stores a clone, so passing a temporary is fine.
    AddEdit(IDC_UNIT, "Unit Identifier:", 0, 60)->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    AddEdit(IDC_PORT, "TCP Port:", 0, 60)->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    EndGroup();
    BeginRow();
    BeginGroup("T&ype");
    AddRadios(
        kTypeIds,
        {"Custom", "184", "384", "484", "584", "584L", "884", "984", "Micro 84", "Quantum", "Tarvex", "Other (any)"},
        3);
    AddChoice(IDC_PARAMETERS, "&Parameters:");
    EndGroup();
    BeginGroup("Timeouts (ms)");
    AddEdit(IDC_READ_TIMEOUT, "R&ead:", 0, 70);
    AddEdit(IDC_WRITE_TIMEOUT, "&Write:", 0, 70);
    AddEdit(IDC_TIMEOUTS_TO_SUSPEND, "&Timeouts to suspend:", 0, 60);
    AddEdit(IDC_SUSPEND_PERIOD, "S&uspend period:", 0, 80);
    AddEdit(IDC_DELAY, "Delay:", 0, 60);
    EndGroup();
    EndGroup();
    BeginRow();
    BeginGroup("Optimizations");
    // Narrow enough for the form to fit beside the tree in the first window.
    AddNote("The numbers below indicate how much unused data can be transferred in one message to merge together "
            "addresses that are close but not adjacent.",
            0, 300);
    AddEdit(IDC_MERGE_BITS, "B&its:", 0, 60);
    AddEdit(IDC_MERGE_WORDS, "W&ords:", 0, 60);
    EndGroup();
    AddTemplateGroup();
    EndGroup();
}

void CDeviceView::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_Long(dx, "Type", m_type);
    DBX_Text(dx, "IPAddress", m_ipAddress);
    // Despite its name, m_address is the unit identifier and not the IP address, which is
    // m_ipAddress.
    DBX_Long(dx, "Address", m_address);
    DBX_Long(dx, "TCPPort", m_port);
    DBX_Long(dx, "ReadTimeout", m_readTimeout);
    DBX_Long(dx, "WriteTimeout", m_writeTimeout);
    DBX_Long(dx, "MaxMergeBits", m_mergeBits);
    DBX_Long(dx, "MaxMergeWords", m_mergeWords);
    DBX_Long(dx, "Simulate", m_simulate);
    DBX_Reference(dx, "Parameters", Combo(IDC_PARAMETERS), true);
    DBX_Long(dx, "SuspendPeriodBeforeRead", m_delay);
    // The one unsigned member here, so it uses DBX_DWord, and UInt with unsigned bounds in
    // DoDataExchange.
    DBX_DWord(dx, "SuspendPeriod", m_suspendPeriod);
    DBX_Long(dx, "TimeoutsToSuspend", m_timeoutsToSuspend);
    ExchangeTemplateColumns(dx);
}

void CDeviceView::DoDataExchange(CFormDataExchange& dx)
{
    int type = -1;
    // On a load the stored code becomes a button index: code 10 gives index 9, "Quantum". An
    // unknown code leaves -1.
    if (!dx.IsSave()) RadioIndexFromValue(type, m_type, kTypeValues, std::size(kTypeValues));
    auto* ip = Control<CIPAddressCtrl>(IDC_IP_ADDRESS);
    dx.Text(IDC_FORM_NAME, m_name);
    if (ip) {
        if (dx.IsSave())
            m_ipAddress = ip->GetAddress();
        else
            ip->SetAddress(m_ipAddress);
    }
    dx.Check(IDC_SIMULATE, m_simulate);
    dx.Int(IDC_UNIT, m_address);
    dx.Range(IDC_UNIT, m_address, 1, 247);
    dx.Int(IDC_PORT, m_port);
    dx.Range(IDC_PORT, m_port, 1, 9999);
    dx.Radio(kTypeIds, type);
    dx.Int(IDC_READ_TIMEOUT, m_readTimeout);
    dx.Range(IDC_READ_TIMEOUT, m_readTimeout, 1, 60000);
    dx.Int(IDC_WRITE_TIMEOUT, m_writeTimeout);
    dx.Range(IDC_WRITE_TIMEOUT, m_writeTimeout, 1, 60000);
    dx.Int(IDC_TIMEOUTS_TO_SUSPEND, m_timeoutsToSuspend);
    dx.Range(IDC_TIMEOUTS_TO_SUSPEND, m_timeoutsToSuspend, 0, 100);
    dx.UInt(IDC_SUSPEND_PERIOD, m_suspendPeriod);
    // The upper bound is one hour in milliseconds. The ul suffix gives the bounds the same type as
    // the member.
    dx.Range(IDC_SUSPEND_PERIOD, m_suspendPeriod, 0ul, 3600000ul);
    dx.Int(IDC_DELAY, m_delay);
    dx.Range(IDC_DELAY, m_delay, 0, 200);
    dx.Int(IDC_MERGE_BITS, m_mergeBits);
    dx.Range(IDC_MERGE_BITS, m_mergeBits, 0, 2040);
    dx.Int(IDC_MERGE_WORDS, m_mergeWords);
    dx.Range(IDC_MERGE_WORDS, m_mergeWords, 0, 127);
    // Turns the index that dx.Radio delivered back into the stored code. With no button chosen it
    // throws, and m_type keeps its earlier value.
    if (dx.IsSave()) RadioValueFromIndex(type, m_type, kTypeValues, std::size(kTypeValues));
    ExchangeTemplateData(dx);
}

void CDeviceView::AfterDataLoaded()
{
    UpdateParametersCombo();
}

// Template commands are offered to the base class first and end here if it handles them. All
// twelve type buttons lead to the update, because leaving "Custom" has to disable the parameters
// box just as choosing it enables the box.
void CDeviceView::OnControlCommand(int id)
{
    if (OnTemplateCommand(id)) return;
    for (UINT typeId : kTypeIds)
        if (int(typeId) == id) UpdateParametersCombo();
}

void CDeviceView::UpdateParametersCombo()
{
    Enable(IDC_PARAMETERS, IsSelected(IDC_CUSTOM));
}

// Filling the control during a load is not an edit, hence the IsLoading test. Comparing with
// m_ipAddress, the text last loaded or read from the control, ignores notifications that leave the
// address the same.
void CDeviceView::OnIPAddressChanged()
{
    auto* ip = Control<CIPAddressCtrl>(IDC_IP_ADDRESS);
    if (ip && !IsLoading() && ip->GetAddress() != m_ipAddress) OnControlChanged();
}

} // namespace configapp
