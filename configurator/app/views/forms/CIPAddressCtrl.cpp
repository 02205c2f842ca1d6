/*
 * Joins four small text fields into one IPv4 entry and converts between them and a dotted string.
 * Typing is filtered to digits, cut to 255 and then passed to the change handler, while SetAddress
 * fills the fields silently.
 */
#include "configurator/app/views/forms/CIPAddressCtrl.h"

#include <cstdlib>
#include <sstream>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

namespace configapp {

CIPAddressCtrl::CIPAddressCtrl(wxWindow* parent, int id) : wxPanel(parent, id)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxTextValidator digits(wxFILTER_DIGITS);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0) row->Add(new wxStaticText(this, wxID_ANY, "."), 0, wxALIGN_BOTTOM);
        m_fields[i] = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(44, -1), 0, digits);
        m_fields[i]->SetMaxLength(3);
        row->Add(m_fields[i]);
    }
    SetSizer(row);
    // The fields' events bubble up to this panel and stop here, since the event is not skipped.
    // ChangeValue raises no new event, so cutting 300 to 255 does not come back in, and the
    // handler already sees 255.
    Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        // A field over 255 is cut back to 255, as the user sees it.
        if (auto* field = dynamic_cast<wxTextCtrl*>(event.GetEventObject()))
            if (std::atoi(field->GetValue().utf8_string().c_str()) > 255) field->ChangeValue("255");
        if (m_changed) m_changed();
    });
}

std::string CIPAddressCtrl::GetAddress() const
{
    std::string address;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0) address += '.';
        // Passing through a number normalises the field: "010" becomes 10.
        address += std::to_string(std::atoi(m_fields[i]->GetValue().utf8_string().c_str()));
    }
    return address;
}

void CIPAddressCtrl::SetAddress(const std::string& address)
{
    std::istringstream in(address);
    std::string part;
    std::array<std::string, 4> parts;
    size_t count = 0;
    while (count < 4 && std::getline(in, part, '.')) parts[count++] = part;
    // With "1.2.3.4.5" the fourth part ends at a dot and peek finds the 5, so the fields are
    // emptied; "1.2.3" fails on the count of 3.
    const bool valid = count == 4 && in.peek() == std::char_traits<char>::eof();
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_fields[i]->ChangeValue(valid ? wxString::FromUTF8(parts[i]) : wxString());
}

} // namespace configapp
