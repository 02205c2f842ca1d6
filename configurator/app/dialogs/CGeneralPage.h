// The "General" page of the options: workspace and monitor settings. Its
// exchange checks both numbers (the hover time also while its field is
// disabled) and tells the user what is wrong with the focus on the field.
#pragma once

#include <wx/panel.h>

#include "platform/win/WinTypes.h"

class wxCheckBox;
class wxTextCtrl;

namespace configapp {

class CGeneralPage : public wxPanel {
public:
    enum : int {
        IDC_ENABLE_HOVER = 1056,
        IDC_HOVER_TIME = 1057,
        IDC_AUTO_APPLY = 1058,
        IDC_UPDATE_RATE = 1059,
        IDC_SAVE_REGIONAL = 1062,
    };
    struct Values {
        int autoApply = 0;
        int enableHover = 0;
        int saveRegional = 0;
        DWORD hoverTime = 0;
        DWORD updateRate = 0;
    };

    explicit CGeneralPage(wxWindow* parent);

    void SetValues(const Values& values);
    // False, after telling the user, when a number is missing or out of range.
    bool GetValues(Values& values);

private:
    void EnableHoverTime();
    bool ReadNumber(wxTextCtrl& field, DWORD low, DWORD high, DWORD& value);

    wxCheckBox* m_autoApply;
    wxCheckBox* m_enableHover;
    wxCheckBox* m_saveRegional;
    wxTextCtrl* m_hoverTime;
    wxTextCtrl* m_updateRate;
};

} // namespace configapp
