/*
 * Shows a set of option values in check boxes and number fields and reads them back with checks.
 * SetValues fills the controls and GetValues collects them, passing both numbers through
 * ReadNumber, which also reports bad input. The hover time field follows its check box through
 * EnableHoverTime, run on each click and after each SetValues.
 */
#include "configurator/app/dialogs/CGeneralPage.h"

#include <charconv>
#include <string>

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {
namespace {

constexpr UINT IDS_ENTER_NUMBER = 61713;
constexpr UINT IDS_ENTER_INTEGER_BETWEEN = 61714;

// Lays out a label, the field and its unit in one line. The field must already be a child of the
// given parent, because the two texts are created beside it there.
wxBoxSizer* NumberRow(wxWindow* parent, const char* label, wxTextCtrl* field)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(new wxStaticText(parent, wxID_ANY, "[ms]"), 0, wxALIGN_CENTER_VERTICAL);
    return row;
}

} // namespace

CGeneralPage::CGeneralPage(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    auto* workspace = new wxStaticBoxSizer(wxVERTICAL, this, "Workspace settings");
    // The controls are made children of the static box itself, not of the page, as wxWidgets
    // advises for controls inside a box.
    wxWindow* box = workspace->GetStaticBox();
    m_saveRegional = new wxCheckBox(box, IDC_SAVE_REGIONAL, "&Save regional settings in registry");
    m_autoApply = new wxCheckBox(box, IDC_AUTO_APPLY, "&Automatically apply changes when selection is changed");
    m_enableHover = new wxCheckBox(box, IDC_ENABLE_HOVER, "&Enable hover selection.");
    m_hoverTime = new wxTextCtrl(box, IDC_HOVER_TIME);
    for (wxWindow* check : {static_cast<wxWindow*>(m_saveRegional), static_cast<wxWindow*>(m_autoApply),
                            static_cast<wxWindow*>(m_enableHover)})
        workspace->Add(check, 0, wxALL, 4);
    workspace->Add(NumberRow(box, "&Hover Time:", m_hoverTime), 0, wxALL, 4);

    auto* monitor = new wxStaticBoxSizer(wxVERTICAL, this, "Monitor view settings");
    m_updateRate = new wxTextCtrl(monitor->GetStaticBox(), IDC_UPDATE_RATE);
    monitor->Add(NumberRow(monitor->GetStaticBox(), "&Update Rate:", m_updateRate), 0, wxALL, 4);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(workspace, 0, wxEXPAND | wxALL, 8);
    sizer->Add(monitor, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(sizer);
    m_enableHover->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { EnableHoverTime(); });
}

void CGeneralPage::SetValues(const Values& values)
{
    m_autoApply->SetValue(values.autoApply != 0);
    m_enableHover->SetValue(values.enableHover != 0);
    m_saveRegional->SetValue(values.saveRegional != 0);
    m_hoverTime->ChangeValue(std::to_string(values.hoverTime));
    m_updateRate->ChangeValue(std::to_string(values.updateRate));
    // Setting a check box from code sends no event, so the handler bound in the constructor does
    // not run and the field's state is updated here.
    EnableHoverTime();
}

bool CGeneralPage::GetValues(Values& values)
{
    // Values are gathered in a local copy, so a failed check leaves the caller's values untouched.
    Values read;
    read.autoApply = m_autoApply->GetValue();
    read.enableHover = m_enableHover->GetValue();
    read.saveRegional = m_saveRegional->GetValue();
    // Both limits are inclusive. The test stops at the first bad field, so a hover time of 50 and
    // an update rate of 5 bring up one message, about the hover time.
    if (!ReadNumber(*m_hoverTime, 100, 10000, read.hoverTime) ||
        !ReadNumber(*m_updateRate, 100, 1000000, read.updateRate))
        return false;
    values = read;
    return true;
}

void CGeneralPage::EnableHoverTime()
{
    m_hoverTime->Enable(m_enableHover->GetValue());
}

bool CGeneralPage::ReadNumber(wxTextCtrl& field, DWORD low, DWORD high, DWORD& value)
{
    std::string text = field.GetValue().utf8_string();
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    // Blanks around the number are dropped, so " 250 " is read as 250. Text of blanks alone
    // becomes empty and is reported as no number.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    unsigned long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    std::string message;
    // The whole text must be digits: "12a" stops early at the "a", and "-5" is refused because an
    // unsigned parse takes no sign. A string of digits too long for 64 bits is still a number, so
    // it falls to the range message below.
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        message = configuiseam::LoadConfigString(IDS_ENTER_NUMBER);
    else if (error == std::errc::result_out_of_range || number < low || number > high)
        message = configuiseam::FormatConfigString(IDS_ENTER_INTEGER_BETWEEN, std::to_string(low).c_str(),
                                                   std::to_string(high).c_str());
    if (message.empty()) {
        // The cast loses nothing, as a number within the range is at most high, itself a DWORD.
        value = static_cast<DWORD>(number);
        return true;
    }
    wxMessageBox(wxString::FromUTF8(message), wxString::FromUTF8(configuiseam::LoadConfigString(IDS_APP_TITLE)),
                 wxOK | wxICON_EXCLAMATION, this);
    field.SetFocus();
    field.SelectAll();
    return false;
}

} // namespace configapp
