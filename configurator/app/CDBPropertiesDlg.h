// The connection properties dialog: the database file, the initialisation
// properties of its data source (name and value, alphabetical) and the
// provider's name and version. Read-only; Close ends it.
#pragma once

#include <wx/dialog.h>

#include "configurator/database/IConfigUI.h"

namespace configapp {

class CDBPropertiesDlg : public wxDialog {
public:
    enum : int { IDC_FILE_NAME = 1140, IDC_PROVIDER = 1141, IDC_PROPERTIES = 1142 };

    CDBPropertiesDlg(wxWindow* parent, const configdb::CConnectionProperties& properties);
    // Runs the dialog modally.
    static void Show(wxWindow* parent, const configdb::CConnectionProperties& properties);
};

} // namespace configapp
