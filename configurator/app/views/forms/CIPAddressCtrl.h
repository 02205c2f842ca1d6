// An IPv4 address entered in four fields of 0 to 255. The fields' own text
// events stay inside; a changed field is reported to the handler instead.
#pragma once

#include <array>
#include <functional>
#include <string>

#include <wx/panel.h>

class wxTextCtrl;

namespace configapp {

class CIPAddressCtrl : public wxPanel {
public:
    CIPAddressCtrl(wxWindow* parent, int id);
    // The dotted address; empty fields count as 0.
    std::string GetAddress() const;
    // Shows a dotted address without reporting a change; other text shows
    // empty fields.
    void SetAddress(const std::string& address);
    // A field the user changed.
    void SetFieldChangedHandler(std::function<void()> handler) { m_changed = std::move(handler); }

private:
    std::array<wxTextCtrl*, 4> m_fields{};
    std::function<void()> m_changed;
};

} // namespace configapp
