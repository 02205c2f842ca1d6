/*
 * Implements three forms that share one pattern: CreateControls lays out the controls,
 * ExchangeColumns binds columns to members, and DoDataExchange moves the members to or from the
 * controls. Radio groups store the index of the selected button, so the order of each id list is
 * part of the stored data. The signal and conversion forms also enable only the fields that suit
 * the selected buttons, once after loading and again on each click. A refused save leaves
 * DoDataExchange by CUserException.
 */
#include "configurator/app/views/forms/CSimpleViews.h"

#include <cmath>

#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configapp {

namespace {

// A radio group whose stored values are the indexes: a save needs one
// button selected.
void IndexRadio(CFormDataExchange& dx, const std::vector<UINT>& ids, long& value)
{
    int index = int(value);
    dx.Radio(ids, index);
    if (!dx.IsSave()) return;
    // Radio reports -1 when nothing is selected; leaving before the assignment keeps the old
    // value. No message is shown here.
    if (index < 0) throw configdb::CUserException();
    value = index;
}

} // namespace

// ---- Device parameters ----

void CDeviceParametersView::CreateControls()
{
    AddNote("The numbers below are maximum amounts of data that can be transferred in one message. Specifying 0 "
            "(zero) instructs the server to use single read/writes only.");
    // The row is closed by EndGroup just like a group, which is why two groups in one row need
    // three EndGroup calls.
    BeginRow();
    BeginGroup("Read");
    AddEdit(1057, "&Coils:", 0, 60);
    AddEdit(1058, "&Inputs:", 0, 60);
    AddEdit(1059, "&Holding registers:", 0, 60);
    AddEdit(1032, "I&nput registers:", 0, 60);
    EndGroup();
    BeginGroup("Write");
    AddEdit(1005, "&Coils:", 0, 60);
    AddEdit(1017, "&Holding registers:", 0, 60);
    EndGroup();
    EndGroup();
    AddCheck(1015, "&Word swap");
    AddCheck(1050, "&Swap bits");
}

void CDeviceParametersView::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_Long(dx, "ForceMultipleCoils_MaxCoils", m_writeCoils);
    DBX_Long(dx, "LoadMultipleRegisters_MaxRegisters", m_writeRegisters);
    DBX_Long(dx, "ReadCoilStatus_MaxCoils", m_readCoils);
    DBX_Long(dx, "ReadHoldingRegisters_MaxRegisters", m_readHolding);
    DBX_Long(dx, "ReadInputRegisters_MaxRegisters", m_readInputRegisters);
    DBX_Long(dx, "ReadInputStatus_MaxInputs", m_readInputs);
    DBX_Long(dx, "WordSwap", m_wordSwap);
    DBX_Long(dx, "SwapBits", m_swapBits);
}

void CDeviceParametersView::DoDataExchange(CFormDataExchange& dx)
{
    dx.Text(IDC_FORM_NAME, m_name);
    const struct {
        UINT id;
        long* value;
        long maximum;
    } numbers[] = {{1057, &m_readCoils, 2040},         {1058, &m_readInputs, 2040}, {1059, &m_readHolding, 127},
                   {1032, &m_readInputRegisters, 127}, {1005, &m_writeCoils, 2040}, {1017, &m_writeRegisters, 127}};
    // Each number is parsed and checked before the next one, so the first bad field in table order
    // is the one reported: with 3000 read coils and 200 holding registers, the user hears about
    // the coils. Zero is accepted, as the note on the form gives it a meaning of its own.
    for (const auto& number : numbers) {
        dx.Int(number.id, *number.value);
        dx.Range(number.id, *number.value, 0, number.maximum);
    }
    dx.Check(1015, m_wordSwap);
    dx.Check(1050, m_swapBits);
}

// ---- Signals ----

namespace {

// Ids need to be unique within one form only: 1057 is the Ramp button here and the read coils
// field in the device parameters form.
enum : UINT {
    IDC_POSITION = 1064,
    IDC_AMPLITUDE = 1063,
    IDC_PERIOD = 1065,
    IDC_PHASE = 1066,
    IDC_RATIO = 1067,
    IDC_STEPS = 1068,
};
// Read count, write count, random, ramp, sine, square, triangle, step.
const std::vector<UINT> kSignalTypeIds = {1061, 1055, 1056, 1057, 1058, 1059, 1060, 1062};
// The arc tangent of 1 is a quarter of pi.
const double kPi = 4 * std::atan(1.0);

} // namespace

void CSignalView::CreateControls()
{
    BeginRow();
    BeginGroup("&Type");
    AddRadios(kSignalTypeIds, {"Read count", "Write count", "Random", "Ramp", "Sine", "Square", "Triangle", "Step"});
    EndGroup();
    BeginGroup("");
    AddEdit(IDC_POSITION, "&Position:", 0, 100);
    AddEdit(IDC_AMPLITUDE, "&Amplitude:", 0, 100);
    AddEdit(IDC_PERIOD, "P&eriod (ms):", 0, 100);
    AddEdit(IDC_PHASE, "P&hase (deg):", 0, 100);
    AddEdit(IDC_RATIO, "R&atio:", 0, 100);
    // The digits filter keeps signs and letters from being typed; the lower limit is checked when
    // saving.
    AddEdit(IDC_STEPS, "# of &steps:", 0, 100)->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    EndGroup();
    EndGroup();
}

void CSignalView::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_Double(dx, "Amplitude", m_amplitude);
    DBX_Long(dx, "NumSteps", m_steps);
    DBX_Double(dx, "Period", m_period);
    DBX_Double(dx, "Phase", m_phase);
    DBX_Double(dx, "Position", m_position);
    DBX_Double(dx, "Ratio", m_ratio);
    DBX_Long(dx, "Type", m_type);
}

void CSignalView::DoDataExchange(CFormDataExchange& dx)
{
    // The controls work on converted copies while the members stay in stored units. A period of
    // 0.25 is shown as 250 and saved as 250 * 0.001 = 0.25; a phase of 90 degrees is saved as 90 *
    // (pi / 4) / 45, which is pi / 2.
    double period = m_period * 1000;
    double phase = m_phase * 180 / kPi;
    dx.Text(IDC_FORM_NAME, m_name, 50);
    IndexRadio(dx, kSignalTypeIds, m_type);
    dx.Double(IDC_POSITION, m_position);
    dx.Double(IDC_AMPLITUDE, m_amplitude);
    dx.Double(IDC_PERIOD, period);
    dx.Double(IDC_PHASE, phase);
    dx.Double(IDC_RATIO, m_ratio);
    dx.Int(IDC_STEPS, m_steps);
    // Checked whatever the signal type, since the exchange does not look at whether a field is
    // enabled.
    dx.Range(IDC_STEPS, m_steps, 2, 2147483647);
    if (dx.IsSave()) {
        m_period = period * 0.001;
        m_phase = phase * (kPi / 4) / 45;
    }
}

// Only the type buttons affect which fields apply, so commands from other controls are ignored.
void CSignalView::OnControlCommand(int id)
{
    for (UINT typeId : kSignalTypeIds)
        if (int(typeId) == id) UpdateSignalControls();
}

void CSignalView::UpdateSignalControls()
{
    // Read count, write count, random, ramp, sine, square, triangle, step.
    int type = -1;
    for (size_t i = 0; i < kSignalTypeIds.size(); ++i)
        if (IsSelected(kSignalTypeIds[i])) type = int(i);
    // The numbers are positions in kSignalTypeIds, so a change to that list must be carried over
    // here. Square is 5 and gets every field except the steps; Random is 2 and gets position and
    // amplitude only. With no button selected, type stays -1 and all fields are disabled.
    const bool periodic = type >= 3 && type <= 7;
    Enable(IDC_POSITION, type >= 2);
    Enable(IDC_AMPLITUDE, type >= 2);
    Enable(IDC_PERIOD, periodic);
    Enable(IDC_PHASE, periodic);
    Enable(IDC_RATIO, type == 5 || type == 6);
    Enable(IDC_STEPS, type == 7);
}

// ---- Conversions ----

namespace {

enum : UINT {
    IDC_LOW_EU = 1084,
    IDC_HIGH_EU = 1085,
    IDC_LOW_IR = 1086,
    IDC_HIGH_IR = 1087,
    IDC_LOW_CLAMP = 1088,
    IDC_HIGH_CLAMP = 1075,
    IDC_AS_SPECIFIED = 1078,
};
// The position is the stored value, and the ids do not rise with it: for the type, 1081 is 0, 1079
// is 1 and 1077 is 2. In the clamping list the last id is IDC_AS_SPECIFIED, stored as 2.
const std::vector<UINT> kConversionTypeIds = {1081, 1079, 1077};
const std::vector<UINT> kClampingIds = {1082, 1076, 1078};
constexpr UINT IDS_LOW_EU_NOT_BELOW = 50414;

} // namespace

void CConversionView::CreateControls()
{
    BeginRow();
    BeginGroup("&Type of conversion");
    AddRadios(kConversionTypeIds, {"No (make float)", "Linear", "Square root"});
    EndGroup();
    BeginGroup("");
    AddEdit(IDC_LOW_EU, "&Low EU:", 0, 100);
    AddEdit(IDC_HIGH_EU, "&High EU:", 0, 100);
    AddEdit(IDC_LOW_IR, "L&ow IR:", 0, 100);
    AddEdit(IDC_HIGH_IR, "H&igh IR:", 0, 100);
    AddNote("Note: Engineering units (EU) can be specified even with no conversion.");
    EndGroup();
    EndGroup();
    BeginRow();
    BeginGroup("&Clamping");
    AddRadios(kClampingIds, {"None", "Clamp on EU", "As specified"});
    EndGroup();
    BeginGroup("");
    AddEdit(IDC_LOW_CLAMP, "Lo&w clamp:", 0, 100);
    AddEdit(IDC_HIGH_CLAMP, "Hi&gh clamp:", 0, 100);
    EndGroup();
    EndGroup();
}

void CConversionView::ExchangeColumns(CDBExchange& dx)
{
    DBX_Text(dx, "Name", m_name);
    DBX_Long(dx, "Type", m_type);
    DBX_Double(dx, "LowEU", m_lowEU);
    DBX_Double(dx, "HighEU", m_highEU);
    DBX_Double(dx, "LowIR", m_lowIR);
    DBX_Double(dx, "HighIR", m_highIR);
    DBX_Double(dx, "LowClamp", m_lowClamp);
    DBX_Double(dx, "HighClamp", m_highClamp);
    DBX_Long(dx, "Clamping", m_clamping);
}

void CConversionView::DoDataExchange(CFormDataExchange& dx)
{
    dx.Text(IDC_FORM_NAME, m_name, 50);
    IndexRadio(dx, kConversionTypeIds, m_type);
    dx.Double(IDC_LOW_EU, m_lowEU);
    dx.Double(IDC_HIGH_EU, m_highEU);
    dx.Double(IDC_LOW_IR, m_lowIR);
    dx.Double(IDC_HIGH_IR, m_highIR);
    IndexRadio(dx, kClampingIds, m_clamping);
    dx.Double(IDC_LOW_CLAMP, m_lowClamp);
    dx.Double(IDC_HIGH_CLAMP, m_highClamp);
    // Runs after all fields have been read, so it compares the two new values. Equal limits are
    // refused as well, for example 0 and 0, and the check applies even with no conversion
    // selected. The message concerns a pair of fields, so it is shown directly instead of through
    // Fail, and no field gets the focus.
    if (dx.IsSave() && m_lowEU >= m_highEU) {
        configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(IDS_LOW_EU_NOT_BELOW),
                                               configuiseam::MB_OK);
        throw configdb::CUserException();
    }
}

void CConversionView::OnControlCommand(int id)
{
    // Both groups are watched because each governs its own fields: the conversion type the IR
    // limits, the clamping the clamp limits.
    for (const auto* ids : {&kConversionTypeIds, &kClampingIds})
        for (UINT radio : *ids)
            if (int(radio) == id) UpdateConversionControls();
}

void CConversionView::UpdateConversionControls()
{
    // Linear and square root use the IR limits; the first choice does not, so these are disabled
    // for it. The EU fields are left alone here, in line with the note on the form that they may
    // be set without a conversion.
    const bool scaled = IsSelected(kConversionTypeIds[1]) || IsSelected(kConversionTypeIds[2]);
    Enable(IDC_LOW_IR, scaled);
    Enable(IDC_HIGH_IR, scaled);
    Enable(IDC_LOW_CLAMP, IsSelected(IDC_AS_SPECIFIED));
    Enable(IDC_HIGH_CLAMP, IsSelected(IDC_AS_SPECIFIED));
}

} // namespace configapp
