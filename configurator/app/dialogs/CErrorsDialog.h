// The errors dialog of a database failure: the message with an error icon,
// OK, and a details area that lists the provider's error records by their
// source and shows the selected record's description and codes (its
// HRESULT and the database's own code, as the records carry no interface
// id). The details are shown or hidden as the "DispDetailsErr" setting
// says; the button toggles it. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "platform/db/CDbErrorInfo.h"

class wxButton;
class wxListBox;
class wxPanel;
class wxTextCtrl;

namespace configapp {

class CErrorsDialog : public wxDialog {
public:
    enum : int { ID_DETAILS = 1158, ID_SOURCES = 1156, ID_DESCRIPTION = 1155, ID_CODES = 1157, ID_MESSAGE = 1159 };
    CErrorsDialog(wxWindow* parent, const std::string& message, std::vector<db::CDbErrorRecord> records);

    // The record's description and codes in their boxes (string 50000 and
    // nothing without records).
    void ShowRecord(int index);
    // Shows or hides the details; a dialog that would pass the bottom of
    // the screen moves up when allowed.
    void SetDetailsShown(bool shown, bool mayMove);
    bool AreDetailsShown() const;

    wxListBox* Sources() const { return m_sources; }
    wxTextCtrl* Description() const { return m_description; }
    wxTextCtrl* Codes() const { return m_codes; }
    wxButton* DetailsButton() const { return m_detailsButton; }

private:
    void OnDetails(wxCommandEvent& event);

    std::vector<db::CDbErrorRecord> m_records;
    wxPanel* m_details = nullptr;
    wxListBox* m_sources = nullptr;
    wxTextCtrl* m_description = nullptr;
    wxTextCtrl* m_codes = nullptr;
    wxButton* m_detailsButton = nullptr;
};

} // namespace configapp
