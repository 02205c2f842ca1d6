// The imports' question after a failed record: Yes, Yes to All and No,
// with the question icon. The box keeps nothing between calls: the caller
// stops asking after Yes to All. User-interface thread only.
#pragma once

#include <string>

#include <wx/dialog.h>

#include "platform/win/WinTypes.h"

namespace configapp {

class CYesToAllMsgBox : public wxDialog {
public:
    enum : int { ID_YES = 6, ID_YES_TO_ALL = 4, ID_NO = 7 };
    CYesToAllMsgBox(wxWindow* parent, const std::string& caption, const std::string& text);
};

// Shows the box with this caption and text: 6 Yes, 4 Yes to All, 7 No,
// 2 when closed with Escape or the close box.
int ShowYesToAllMessage(const std::string& caption, const std::string& text, wxWindow* parent = nullptr);

} // namespace configapp
