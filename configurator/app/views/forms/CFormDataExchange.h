// The dialog data exchange of the item forms and their dialogs: member
// variables to controls (load) and back with validation (save). A failed
// check shows the configurator's message for it, focuses the control and
// throws CUserException, so the save stops before anything reaches the
// item. Controls are found by window id below the form's window.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

class wxWindow;

namespace configapp {

class CFormDataExchange {
public:
    CFormDataExchange(wxWindow& form, bool save) : m_form(form), m_save(save) {}
    bool IsSave() const { return m_save; }

    // A text; limit > 0: at most that many characters (also the input limit).
    void Text(UINT id, std::string& value, int limit = 0);
    // Signed numbers ("Please enter an integer.").
    void Int(UINT id, long& value);
    // Unsigned numbers ("Please enter a positive integer.").
    void UInt(UINT id, unsigned long& value);
    void Double(UINT id, double& value);
    // Save only: the value must lie in [minimum, maximum].
    void Range(UINT id, long value, long minimum, long maximum);
    void Range(UINT id, unsigned long value, unsigned long minimum, unsigned long maximum);
    // 0 or 1.
    void Check(UINT id, long& value);
    // The index of the selected button of the group, -1 for none.
    void Radio(const std::vector<UINT>& ids, int& index);
    // Shows message, focuses the control and throws.
    [[noreturn]] void Fail(UINT id, const std::string& message);

private:
    wxWindow* Find(UINT id) const;
    std::string ControlText(UINT id) const;
    void SetControlText(UINT id, const std::string& text);

    wxWindow& m_form;
    bool m_save;
};

} // namespace configapp
