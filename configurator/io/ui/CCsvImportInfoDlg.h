// "File Import results": the statistics of one CSV import with the
// settings it ran with, and a detail button per category that opens the
// detail view (CCsvImportInfoDetailsDlg). Modal; reads the results only.
#pragma once

#include <string>

#include <wx/dialog.h>

#include "configurator/io/csv/CImportResults.h"

namespace configui {

class CCsvImportInfoDlg final : public wxDialog {
public:
    CCsvImportInfoDlg(wxWindow* parent, const configcsv::CCSVInfoList& results, const std::string& inputFile);

    // Shows the statistics of results, modal.
    static void ShowResults(wxWindow* parent, const configcsv::CCSVInfoList& results, const std::string& inputFile);

private:
    const configcsv::CCSVInfoList& m_results;
    configcsv::CImportStatistics m_statistics;
};

} // namespace configui
