// AboutDlg: the program's icon, title and version.
#pragma once

#include <wx/dialog.h>

namespace testclient {

class AboutDlg : public wxDialog {
public:
    explicit AboutDlg(wxWindow* parent);
};

} // namespace testclient
