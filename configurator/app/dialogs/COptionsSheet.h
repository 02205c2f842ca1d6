// The options sheet of Tools / Options: one "General" page over the
// "Settings" values, OK and Cancel only. Only OK with valid values changes
// the settings.
#pragma once

#include <wx/propdlg.h>

#include "configurator/app/dialogs/CGeneralPage.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {

class COptionsSheet : public wxPropertySheetDialog {
public:
    explicit COptionsSheet(wxWindow* parent);

    CGeneralPage& GetGeneralPage() { return *m_general; }
    // Runs the sheet over the settings; wxID_OK when they were changed.
    int DoModal(configdb::CSettingsOpt& settings);

    bool TransferDataFromWindow() override;

private:
    CGeneralPage* m_general;
    CGeneralPage::Values m_values;
};

} // namespace configapp
