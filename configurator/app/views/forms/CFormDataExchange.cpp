/*
 * Moves values between C++ variables and wxWidgets controls, in the direction fixed by m_save. On
 * load a value is formatted and put into its control; on save the control's text is parsed and
 * checked, and the variable is assigned only if it parses. Refusals go through Fail, which ends
 * the exchange by an exception, so callers need no return codes. Range is a separate step that
 * checks a variable already filled by Int or UInt.
 */
#include "configurator/app/views/forms/CFormDataExchange.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configapp {

namespace {

constexpr UINT IDS_PARSE_INT = 61712;
constexpr UINT IDS_PARSE_REAL = 61713;
constexpr UINT IDS_PARSE_INT_RANGE = 61714;
constexpr UINT IDS_PARSE_STRING_SIZE = 61716;
constexpr UINT IDS_PARSE_UINT = 61719;

// Cuts blanks and tabs off both ends: in "  12 " the first kept index is 2 and the last 3, giving
// a length of 2. Text of blanks only becomes empty, which the number methods refuse.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

wxWindow* CFormDataExchange::Find(UINT id) const
{
    return m_form.FindWindow(int(id));
}

std::string CFormDataExchange::ControlText(UINT id) const
{
    auto* text = dynamic_cast<wxTextCtrl*>(Find(id));
    return text ? text->GetValue().utf8_string() : std::string();
}

void CFormDataExchange::SetControlText(UINT id, const std::string& value)
{
    // ChangeValue raises no text event, so loading a form does not look like typing by the user.
    if (auto* text = dynamic_cast<wxTextCtrl*>(Find(id))) text->ChangeValue(wxString::FromUTF8(value));
}

void CFormDataExchange::Fail(UINT id, const std::string& message)
{
    // The field is named by the label before it, so the refusal says
    // which of several number fields it is about.
    std::string text = message;
    // The previous sibling is the window created just before the control under the same parent, so
    // a form must create the label first. Menu codes are stripped, so "&Port:" is reported as
    // "Port:".
    if (wxWindow* control = Find(id); control && control->GetPrevSibling()) {
        if (auto* label = dynamic_cast<wxStaticText*>(control->GetPrevSibling())) {
            const std::string name = wxStripMenuCodes(label->GetLabel()).utf8_string();
            if (!name.empty()) text = name + "\n" + message;
        }
    }
    configuiseam::GetConfigUI().MessageBox(text, configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
    if (wxWindow* control = Find(id)) {
        control->SetFocus();
        if (auto* text = dynamic_cast<wxTextCtrl*>(control)) text->SelectAll();
    }
    throw configdb::CUserException();
}

void CFormDataExchange::Text(UINT id, std::string& value, int limit)
{
    if (!m_save) {
        // The input limit is set on single-line controls only; a multi-line text is held to its
        // limit by the check at save.
        if (auto* text = dynamic_cast<wxTextCtrl*>(Find(id)); text && limit > 0 && text->IsSingleLine())
            text->SetMaxLength(limit);
        SetControlText(id, value);
        return;
    }
    auto* text = dynamic_cast<wxTextCtrl*>(Find(id));
    if (text == nullptr) return;
    // Counts characters of the wxString, not UTF-8 bytes, so accented letters do not use up the
    // limit faster.
    if (limit > 0 && text->GetValue().length() > size_t(limit))
        Fail(id, configuiseam::FormatConfigString(IDS_PARSE_STRING_SIZE, std::to_string(limit).c_str()));
    value = text->GetValue().utf8_string();
}

void CFormDataExchange::Int(UINT id, long& value)
{
    if (!m_save) {
        SetControlText(id, std::to_string(value));
        return;
    }
    const std::string text = Trimmed(ControlText(id));
    char* end = nullptr;
    // strtoll sets errno on failure but never clears it, so an old error would refuse a good
    // number. The end pointer catches trailing text such as "12a", and the empty test is needed
    // because an empty string parses as 0 with nothing left over. The bounds are those of int even
    // where long is wider: 2147483647 passes and 2147483648 is refused.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || parsed < INT_MIN || parsed > INT_MAX)
        Fail(id, configuiseam::LoadConfigString(IDS_PARSE_INT));
    value = long(parsed);
}

void CFormDataExchange::UInt(UINT id, unsigned long& value)
{
    if (!m_save) {
        SetControlText(id, std::to_string(value));
        return;
    }
    const std::string text = Trimmed(ControlText(id));
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the result into the unsigned range, so a leading
    // minus is refused by looking at the text itself.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || parsed > UINT_MAX)
        Fail(id, configuiseam::LoadConfigString(IDS_PARSE_UINT));
    value = static_cast<unsigned long>(parsed);
}

void CFormDataExchange::Double(UINT id, double& value)
{
    if (!m_save) {
        char buffer[64];
        // Fifteen significant digits show 0.1 as "0.1"; more digits would expose the binary
        // rounding.
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
        SetControlText(id, buffer);
        return;
    }
    const std::string text = Trimmed(ControlText(id));
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE) Fail(id, configuiseam::LoadConfigString(IDS_PARSE_REAL));
    value = parsed;
}

// Call it after Int, with the variable Int has filled. On load it does nothing, so a stored value
// outside the limits is still shown and is refused only when the form is saved. Both limits are
// allowed values.
void CFormDataExchange::Range(UINT id, long value, long minimum, long maximum)
{
    if (m_save && (value < minimum || value > maximum))
        Fail(id, configuiseam::FormatConfigString(IDS_PARSE_INT_RANGE, std::to_string(minimum).c_str(),
                                                  std::to_string(maximum).c_str()));
}

void CFormDataExchange::Range(UINT id, unsigned long value, unsigned long minimum, unsigned long maximum)
{
    if (m_save && (value < minimum || value > maximum))
        Fail(id, configuiseam::FormatConfigString(IDS_PARSE_INT_RANGE, std::to_string(minimum).c_str(),
                                                  std::to_string(maximum).c_str()));
}

void CFormDataExchange::Check(UINT id, long& value)
{
    auto* box = dynamic_cast<wxCheckBox*>(Find(id));
    if (box == nullptr) return;
    if (m_save)
        value = box->GetValue() ? 1 : 0;
    else
        box->SetValue(value != 0);
}

void CFormDataExchange::Radio(const std::vector<UINT>& ids, int& index)
{
    if (m_save) {
        // Starting from -1 lets the caller tell "nothing selected" from the first button, which is
        // 0.
        index = -1;
        for (size_t i = 0; i < ids.size(); ++i)
            if (auto* button = dynamic_cast<wxRadioButton*>(Find(ids[i])); button && button->GetValue()) index = int(i);
        return;
    }
    for (size_t i = 0; i < ids.size(); ++i)
        if (auto* button = dynamic_cast<wxRadioButton*>(Find(ids[i]))) button->SetValue(int(i) == index);
}

} // namespace configapp
