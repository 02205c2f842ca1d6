// "File Import results - detail view": the results of one category, sorted
// by record number, with their icon, action and error text; the selected
// row's full error text below; "Save..." writes the listed rows as CSV.
// Modal; reads the results only.
#pragma once

#include <vector>

#include <wx/dialog.h>

#include "configurator/io/csv/CImportResults.h"

class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

namespace configui {

class CCsvImportInfoDetailsDlg final : public wxDialog {
public:
    CCsvImportInfoDetailsDlg(wxWindow* parent, const configcsv::CCSVInfoList& results, int category);

    static void ShowDetails(wxWindow* parent, const configcsv::CCSVInfoList& results, int category);
    wxListCtrl* GetList() const { return m_list; }
    wxTextCtrl* GetErrorText() const { return m_error; }

private:
    void OnSelected(wxListEvent& event);

    std::vector<configcsv::CImportResultRow> m_rows;
    wxListCtrl* m_list = nullptr;
    wxTextCtrl* m_error = nullptr;
};

} // namespace configui
