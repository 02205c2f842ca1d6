// The plain About dialog: the application's name and version.
#pragma once

#include <wx/dialog.h>

namespace configapp {

class CAboutDlg : public wxDialog {
public:
    enum : int { ID_APP_NAME = 1066, ID_VERSION = 1067 };
    explicit CAboutDlg(wxWindow* parent);
};

} // namespace configapp
