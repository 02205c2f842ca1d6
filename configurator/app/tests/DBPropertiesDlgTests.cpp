// The connection properties dialog as the user-interface seam shows it.
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "configurator/app/CDBPropertiesDlg.h"
#include "configurator/app/CWxConfigUI.h"
#include "configurator/app/tests/ConfiguratorGuiSupport.h"

namespace configapp {
namespace {

// Shows one connection in the modal properties dialog and checks the text its controls hold. The
// queued answer runs while ShowConnectionProperties is still open: it copies the file, provider
// and list rows into locals captured by reference, then asks the dialog to close. The expectations
// run after the call returns and so use only those copies.
TEST(DBPropertiesDlg, ListsTheFileThePropertiesAndTheProvider)
{
    test::App();
    test::CDialogAnswers answers;
    configdb::CConnectionProperties properties{"/data/plant.mdb", "Velmora.SQLite.1, 3.0",
                                               {{"Data Source", "/data/plant.mdb"}, {"Mode", "3"}}};
    std::string file, provider;
    std::vector<std::string> rows;
    int columns = 0;
    answers.ThenAnswer([&](wxDialog& dialog) {
        file = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CDBPropertiesDlg::IDC_FILE_NAME))->GetValue().utf8_string();
        provider = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(CDBPropertiesDlg::IDC_PROVIDER))->GetValue().utf8_string();
        auto* list = dynamic_cast<wxListCtrl*>(dialog.FindWindow(CDBPropertiesDlg::IDC_PROPERTIES));
        columns = list->GetColumnCount();
        for (long row = 0; row < list->GetItemCount(); ++row)
            rows.push_back((list->GetItemText(row, 0) + "=" + list->GetItemText(row, 1)).utf8_string());
        // Queued rather than processed at once, so this handler returns before the event loop acts
        // on the Cancel click.
        wxCommandEvent close(wxEVT_BUTTON, wxID_CANCEL);
        close.SetEventObject(dialog.FindWindow(wxID_CANCEL));
        dialog.GetEventHandler()->AddPendingEvent(close);
    });
    CWxConfigUI ui;
    ui.ShowConnectionProperties(properties);
    // Zero shows that the queued answer was used up.
    EXPECT_EQ(answers.PendingActions(), 0u);
    EXPECT_EQ(file, "/data/plant.mdb");
    EXPECT_EQ(provider, "Velmora.SQLite.1, 3.0");
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, (std::vector<std::string>{"Data Source=/data/plant.mdb", "Mode=3"}));
}

} // namespace
} // namespace configapp
