/*
 * Connects the CSV and XML import code to the wx dialogs through callbacks, so that code needs no
 * window of its own. Each callback looks up the top window when it runs, not when it is installed.
 */
#include "configurator/io/ui/IoDialogs.h"

#include <wx/app.h>

#include "configurator/io/ui/CCsvFileDialog.h"
#include "configurator/io/ui/CCsvImportInfoDlg.h"
#include "configurator/io/ui/CXmlOpenFileDlg.h"

namespace configui {

void InstallCsvFileDialog()
{
    // Set on the class, not on an object, so one call is enough.
    configcsv::COPCCsvFile::SetFileDialog([](bool open, configcsv::CCsvFile::CDialogParams& params) {
        return RunCsvFileDialog(wxTheApp->GetTopWindow(), open, params);
    });
}

void InstallXmlImportDialog(configio::CXmlCommands& commands)
{
    // Set per commands object, so each one needs its own call.
    commands.SetImportDialog([](std::string& path, const std::string& title,
                                const std::vector<configuiseam::CFileDialogFilter>& filters,
                                configio::CXmlImportOptions& options) {
        return RunXmlImportDialog(wxTheApp->GetTopWindow(), path, title, filters, options);
    });
}

configcsv::COPCCsvFile::CResultsViewer ImportResultsViewer()
{
    return [](const configcsv::CCSVInfoList& results, const std::string& path) {
        CCsvImportInfoDlg::ShowResults(wxTheApp->GetTopWindow(), results, path);
    };
}

} // namespace configui
