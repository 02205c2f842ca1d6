// "File Import results - detail view": the results of one category, sorted
// by record number, with their icon, action and error text; the selected
// row's error text below; "Save..." writes the listed rows as CSV, whole.
// The list is virtual: a row's texts are made when it is drawn, each cut
// to a readable length, and the column widths come from a bounded sample
// of rows, so that 100,000 results show at once. Modal; reads the results
// only.
#pragma once

#include <vector>

#include <wx/dialog.h>

#include "configurator/io/csv/CImportResults.h"

class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

namespace configui {

class CImportResultList;

class CCsvImportInfoDetailsDlg final : public wxDialog {
public:
    CCsvImportInfoDetailsDlg(wxWindow* parent, const configcsv::CCSVInfoList& results, int category);

    static void ShowDetails(wxWindow* parent, const configcsv::CCSVInfoList& results, int category);
    wxListCtrl* GetList() const;
    wxTextCtrl* GetErrorText() const { return m_error; }

    // The rows whose texts size the columns: the first and last few
    // hundred (the first are those shown when the view opens).
    static std::vector<size_t> SampleRows(size_t count);

private:
    void OnSelected(wxListEvent& event);

    const configcsv::CCSVInfoList& m_results;
    const int m_category;
    std::vector<const configcsv::CCSVInfo*> m_rows;
    CImportResultList* m_list = nullptr;
    wxTextCtrl* m_error = nullptr;
};

} // namespace configui
