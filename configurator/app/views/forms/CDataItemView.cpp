/*
 * Edits one data item through member variables that stand between the item's columns and the
 * controls. ExchangeColumns moves columns to and from the members, and DoDataExchange moves
 * members to and from the controls, so a save must read the controls before it writes the columns.
 * Combo boxes have no member and are exchanged directly with their column. After a load and after
 * a click, the update methods clear and disable whatever the chosen location and Modbus type do
 * not allow. They call one another, with the type change reaching the most controls.
 */
#include "configurator/app/views/forms/CDataItemView.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "configurator/app/views/forms/CDataItemAP.h"

namespace configapp {

namespace {

enum : UINT {
    IDC_DESCRIPTION = 1042,
    IDC_SIMULATE = 1083,
    IDC_LOC_COIL = 1014,
    IDC_LOC_INPUT = 1029,
    IDC_LOC_INPUT_REGISTER = 1030,
    IDC_LOC_HOLDING = 1031,
    IDC_BOOL = 1033,
    IDC_INT = 1034,
    IDC_DINT = 1035,
    IDC_UINT = 1036,
    IDC_UDINT = 1037,
    IDC_REAL = 1038,
    IDC_STRING = 1039,
    IDC_DATA_LENGTH = 1040,
    IDC_VECTOR = 1065,
    IDC_ELEMENTS = 1050,
    IDC_SIGNAL = 1028,
    IDC_MANUAL = 1027,
    IDC_MANUAL_VALUE = 1060,
    IDC_ADDRESS = 1061,
    IDC_BIT_FIELD = 1064,
    IDC_BIT_NUMBER = 1062,
    IDC_BIT_COUNT = 1063,
    IDC_USE_CONVERSION = 1043,
    IDC_CONVERSION = 1044,
    IDC_GENERATE_ALARMS = 1041,
    IDC_PREFIX = 1048,
    IDC_LIMIT_ALARM = 1046,
    IDC_DIGITAL_ALARM = 1049,
    IDC_ADDITIONAL = 1045,
};

// The position in this list is the button index used in kLocationValues, and the labels in
// CreateControls follow the same order. A change to one needs the same change in the others.
const std::vector<UINT> kLocationIds = {IDC_LOC_COIL, IDC_LOC_INPUT, IDC_LOC_INPUT_REGISTER, IDC_LOC_HOLDING};
// Stored codes skip 2: the input register button, index 2, is stored as 3 and the holding
// register, index 3, as 4.
const CRadioPair kLocationValues[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}};
const std::vector<UINT> kTypeIds = {IDC_BOOL, IDC_INT, IDC_DINT, IDC_UINT, IDC_UDINT, IDC_REAL, IDC_STRING};
// Pairs of button index and stored code, in the order of kTypeIds. UDINT is index 4 and stored as
// 8; STRING is index 6 and stored as 16. A stored code missing here, such as 2, gives index -1 on
// a load.
const CRadioPair kTypeValues[] = {{0, 1}, {1, 3}, {2, 4}, {3, 7}, {4, 8}, {5, 10}, {6, 16}};

} // namespace

CDataItemView::CDataItemView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass)
    : CTagView(parent, document, viewClass)
{
}

// EndGroup closes rows as well as groups, which is why a row ends with two of them in succession.
void CDataItemView::CreateControls()
{
    AddEdit(IDC_DESCRIPTION, "Description:", 0, 320);
    BeginRow();
    BeginGroup("&Location type");
    AddRadios(kLocationIds, {"0xxxx: Coil (bit, r/w)", "1xxxx: Input (bit, ro)", "3xxxx: Input register (word, ro)",
                             "4xxxx: Holding register (word, r/w)"});
    // The label comes from a virtual method, as do the address column and its range, so the
    // derived form changes all of these without its own layout.
    AddEdit(IDC_ADDRESS, AddressLabel(), 0, 80);
    EndGroup();
    BeginGroup("M&odbus type");
    AddRadios(kTypeIds, {"BOOL", "INT", "DINT", "UINT", "UDINT", "REAL", "STRING"}, 2);
    AddEdit(IDC_DATA_LENGTH, "Da&ta length (bytes):", 0, 60);
    EndGroup();
    EndGroup();
    BeginRow();
    BeginGroup("");
    AddCheck(IDC_VECTOR, "&Vector");
    AddEdit(IDC_ELEMENTS, "&Number of elements:", 0, 80);
    AddCheck(IDC_BIT_FIELD, "&Bit field");
    AddEdit(IDC_BIT_NUMBER, "Bit #:", 0, 50);
    AddEdit(IDC_BIT_COUNT, "Count:", 0, 50);
    EndGroup();
    BeginGroup("Simulation ");
    AddCheck(IDC_SIMULATE, "&Simulate");
    AddChoice(IDC_SIGNAL, "S&ignal:");
    AddCheck(IDC_MANUAL, "&Manual");
    AddEdit(IDC_MANUAL_VALUE, "Value:", 0, 120);
    EndGroup();
    EndGroup();
    BeginRow();
    BeginGroup("");
    AddCheck(IDC_USE_CONVERSION, "&Use conversion");
    AddChoice(IDC_CONVERSION, "Name:");
    EndGroup();
    BeginGroup("");
    AddCheck(IDC_GENERATE_ALARMS, "&Generate Alarms");
    AddEdit(IDC_PREFIX, "Mess. &prefix:", 0, 120);
    AddChoice(IDC_LIMIT_ALARM, "Limit Alarm:");
    AddChoice(IDC_DIGITAL_ALARM, "Digital Alarm:");
    EndGroup();
    EndGroup();
    Sizer()->Add(new wxButton(Parent(), int(IDC_ADDITIONAL), "Additional properties..."), 0, wxALL, 4);
}

// The same list serves loads, saves and the list pass; dx decides which one it is. In the list
// pass the plain fields do nothing and the four references fill their boxes.
void CDataItemView::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_Long(dx, "BitCount", m_bitCount);
    DBX_Long(dx, "BitField", m_bitField);
    DBX_Long(dx, "BitNumber", m_bitNumber);
    DBX_Long(dx, "DataLength", m_dataLength);
    DBX_Text(dx, "Description", m_description);
    DBX_Long(dx, "Manual", m_manual);
    DBX_Text(dx, "ManualValue", m_manualValue);
    DBX_Long(dx, AddressColumn(), m_address);
    DBX_Long(dx, "ModbusType", m_modbusType);
    DBX_Long(dx, "LocationType", m_locationType);
    DBX_Long(dx, "Simulate", m_simulate);
    DBX_Reference(dx, "SimulationSignal", Combo(IDC_SIGNAL), true);
    DBX_Long(dx, "UseConversion", m_useConversion);
    DBX_Reference(dx, "Conversion", Combo(IDC_CONVERSION), true);
    // These eight texts have no control on the form. They stay in m_additional between the load
    // and the save, and the additional-properties dialog changes them there.
    DBX_Text(dx, "EUUnits", m_additional.euUnits);
    DBX_Text(dx, "CloseLabel", m_additional.closeLabel);
    DBX_Text(dx, "OpenLabel", m_additional.openLabel);
    DBX_Text(dx, "DefDisplay", m_additional.defDisplay);
    DBX_Text(dx, "BMPFile", m_additional.bmpFile);
    DBX_Text(dx, "SoundFile", m_additional.soundFile);
    DBX_Text(dx, "HTMLFile", m_additional.htmlFile);
    DBX_Text(dx, "AVIFile", m_additional.aviFile);
    DBX_Long(dx, "Vector", m_vector);
    DBX_Long(dx, "VectorNumElements", m_elements);
    DBX_Long(dx, "GenerateAlarms", m_generateAlarms);
    DBX_Text(dx, "MessagePrefix", m_messagePrefix);
    DBX_Reference(dx, "DigitalAlarmDefinition", Combo(IDC_DIGITAL_ALARM), true);
    DBX_Reference(dx, "LimitAlarmDefinition", Combo(IDC_LIMIT_ALARM), true);
}

// The two radio groups pass through local button indexes, since the members hold stored codes. A
// stored type of 10 becomes index 5, the REAL button; on a save index 5 becomes 10 again.
void CDataItemView::DoDataExchange(CFormDataExchange& dx)
{
    int location = -1, type = -1;
    if (!dx.IsSave()) {
        RadioIndexFromValue(location, m_locationType, kLocationValues, std::size(kLocationValues));
        RadioIndexFromValue(type, m_modbusType, kTypeValues, std::size(kTypeValues));
    }
    dx.Text(IDC_FORM_NAME, m_name);
    dx.Text(IDC_DESCRIPTION, m_description);
    dx.Check(IDC_SIMULATE, m_simulate);
    dx.Radio(kLocationIds, location);
    dx.Radio(kTypeIds, type);
    dx.Int(IDC_DATA_LENGTH, m_dataLength);
    // Range takes the member, not the control's text, so it has to follow the Int for the same
    // field to check the value just entered.
    dx.Range(IDC_DATA_LENGTH, m_dataLength, 1, 254);
    dx.Check(IDC_VECTOR, m_vector);
    dx.Int(IDC_ELEMENTS, m_elements);
    dx.Range(IDC_ELEMENTS, m_elements, 1, 2147483647);
    dx.Check(IDC_MANUAL, m_manual);
    dx.Text(IDC_MANUAL_VALUE, m_manualValue);
    dx.Int(IDC_ADDRESS, m_address);
    // The bounds are virtual: 1 to 65536 for a starting address, 0 to 65530 for the offset form.
    dx.Range(IDC_ADDRESS, m_address, AddressMinimum(), AddressMaximum());
    dx.Check(IDC_BIT_FIELD, m_bitField);
    dx.Int(IDC_BIT_NUMBER, m_bitNumber);
    dx.Range(IDC_BIT_NUMBER, m_bitNumber, 0, 15);
    dx.Int(IDC_BIT_COUNT, m_bitCount);
    dx.Range(IDC_BIT_COUNT, m_bitCount, 1, 16);
    dx.Check(IDC_USE_CONVERSION, m_useConversion);
    dx.Check(IDC_GENERATE_ALARMS, m_generateAlarms);
    dx.Text(IDC_PREFIX, m_messagePrefix);
    // Translated back after the other fields have been exchanged. A group without a chosen button
    // leaves -1 here, and RadioValueFromIndex then ends the save with CUserException.
    if (dx.IsSave()) {
        RadioValueFromIndex(location, m_locationType, kLocationValues, std::size(kLocationValues));
        RadioValueFromIndex(type, m_modbusType, kTypeValues, std::size(kTypeValues));
    }
}

// Needs the controls to hold the loaded values already, since the methods called here decide from
// the boxes and buttons, not from the members.
void CDataItemView::AfterDataLoaded()
{
    UpdateBitControls();
    OnLocationTypeChanged();
    UpdateManualValue();
    // Not redundant after OnLocationTypeChanged, which reaches this method for coils and inputs
    // but not for the two register types.
    OnModbusTypeChanged();
    UpdateConversionCombo();
    UpdateVectorControls();
    UpdateAlarmControls();
}

void CDataItemView::OnControlCommand(int id)
{
    switch (id) {
    case IDC_LOC_COIL:
    case IDC_LOC_INPUT:
    case IDC_LOC_INPUT_REGISTER:
    case IDC_LOC_HOLDING: OnLocationTypeChanged(); break;
    case IDC_BOOL:
    case IDC_INT:
    case IDC_DINT:
    case IDC_UINT:
    case IDC_UDINT:
    case IDC_REAL:
    case IDC_STRING: OnModbusTypeChanged(); break;
    case IDC_MANUAL: UpdateManualValue(); break;
    case IDC_USE_CONVERSION: UpdateConversionCombo(); break;
    case IDC_GENERATE_ALARMS: UpdateAlarmControls(); break;
    case IDC_BIT_FIELD:
        // Vector and bit field exclude each other and the box just ticked wins: ticking the bit
        // field while the vector is on clears the vector and disables its element count. The
        // IDC_VECTOR case below mirrors this.
        if (IsChecked(IDC_VECTOR) && IsChecked(IDC_BIT_FIELD)) {
            SetChecked(IDC_VECTOR, false);
            UpdateVectorControls();
        }
        UpdateBitControls();
        break;
    case IDC_VECTOR:
        if (IsChecked(IDC_VECTOR) && IsChecked(IDC_BIT_FIELD)) {
            SetChecked(IDC_BIT_FIELD, false);
            UpdateBitControls();
        }
        UpdateVectorControls();
        break;
    case IDC_ADDITIONAL: OnAdditionalProperties(); break;
    default: break;
    }
}

// A bit field needs a register location together with UINT, UDINT or BOOL. Holding register with
// UINT enables the box and leaves its tick alone; changing to INT clears and disables it.
void CDataItemView::UpdateBitFieldState()
{
    const bool word = IsSelected(IDC_LOC_INPUT_REGISTER) || IsSelected(IDC_LOC_HOLDING);
    const bool type = IsSelected(IDC_UINT) || IsSelected(IDC_UDINT) || IsSelected(IDC_BOOL);
    if (word && type) {
        Enable(IDC_BIT_FIELD, true);
        return;
    }
    SetChecked(IDC_BIT_FIELD, false);
    // Has to come after the box is cleared, because UpdateBitControls reads the box to decide
    // whether number and count are enabled.
    UpdateBitControls();
    Enable(IDC_BIT_FIELD, false);
}

void CDataItemView::UpdateBitControls()
{
    const bool on = IsChecked(IDC_BIT_FIELD);
    Enable(IDC_BIT_NUMBER, on);
    Enable(IDC_BIT_COUNT, on);
}

void CDataItemView::OnLocationTypeChanged()
{
    const bool word = IsSelected(IDC_LOC_INPUT_REGISTER) || IsSelected(IDC_LOC_HOLDING);
    // Coils and inputs hold single bits, so BOOL is forced. OnModbusTypeChanged is then called
    // directly so that conversion, vector and alarm controls follow the new type.
    if (!word) {
        Select(IDC_BOOL);
        OnModbusTypeChanged();
    }
    // BOOL is left out because it is valid for all four locations and so stays available.
    for (UINT id : kTypeIds)
        if (id != IDC_BOOL) Enable(id, word);
    // For register locations OnModbusTypeChanged was not called above, so the bit field would
    // otherwise keep the state of the previous location.
    UpdateBitFieldState();
}

void CDataItemView::UpdateManualValue()
{
    Enable(IDC_MANUAL_VALUE, IsChecked(IDC_MANUAL));
}

// Reapplies all rules that depend on the type. Going from REAL to STRING enables the data length,
// clears and disables conversion, vector, bit field and alarms, and through them their dependent
// fields.
void CDataItemView::OnModbusTypeChanged()
{
    Enable(IDC_DATA_LENGTH, IsSelected(IDC_STRING));
    const bool numeric = IsSelected(IDC_INT) || IsSelected(IDC_UINT) || IsSelected(IDC_DINT) || IsSelected(IDC_UDINT) ||
                         IsSelected(IDC_REAL);
    // Cleared before it is disabled, so that no tick remains in a box the user can no longer
    // reach. BOOL and STRING count as not numeric, and so does a group with no chosen button.
    if (!numeric) {
        SetChecked(IDC_USE_CONVERSION, false);
        UpdateConversionCombo();
    }
    Enable(IDC_USE_CONVERSION, numeric);
    if (!numeric) {
        SetChecked(IDC_VECTOR, false);
        UpdateVectorControls();
    }
    Enable(IDC_VECTOR, numeric);
    UpdateBitFieldState();
    UpdateGenerateAlarms();
}

// This concerns input alone: DBX_Reference takes the box's selection on a save without asking
// whether the box is enabled.
void CDataItemView::UpdateConversionCombo()
{
    Enable(IDC_CONVERSION, IsChecked(IDC_USE_CONVERSION));
}

void CDataItemView::UpdateVectorControls()
{
    Enable(IDC_ELEMENTS, IsChecked(IDC_VECTOR));
}

void CDataItemView::UpdateGenerateAlarms()
{
    const bool text = IsSelected(IDC_STRING);
    // The tick has to go before UpdateAlarmControls runs, as that method derives the prefix and
    // both alarm boxes from it.
    if (text) SetChecked(IDC_GENERATE_ALARMS, false);
    UpdateAlarmControls();
    Enable(IDC_GENERATE_ALARMS, !text);
}

// At most one of the two definitions can be chosen at a time: the digital one for BOOL, the limit
// one for other types. A type change gets here through UpdateGenerateAlarms and swaps them.
void CDataItemView::UpdateAlarmControls()
{
    const bool on = IsChecked(IDC_GENERATE_ALARMS);
    const bool boolean = IsSelected(IDC_BOOL);
    Enable(IDC_PREFIX, on);
    Enable(IDC_LIMIT_ALARM, on && !boolean);
    Enable(IDC_DIGITAL_ALARM, on && boolean);
}

// The dialog edits its own copy, so Cancel leaves m_additional as it was. Its fields are not
// controls of this form, hence the explicit OnControlChanged after OK; the columns are written
// later, by a save through ExchangeColumns.
void CDataItemView::OnAdditionalProperties()
{
    CDataItemAP dialog(this);
    dialog.m_texts = m_additional;
    if (dialog.ShowModal() != wxID_OK) return;
    m_additional = dialog.m_texts;
    OnControlChanged();
}

} // namespace configapp
