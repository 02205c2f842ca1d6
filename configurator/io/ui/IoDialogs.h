// Installs the file exchange's dialogs: the CSV file dialog with its
// options for every CSV import and export, the XML import's file dialog
// for commands, and the import results viewer the CSV commands take.
// Dialogs are owned by the application's top window.
#pragma once

#include "configurator/io/CXmlCommands.h"
#include "configurator/io/csv/COPCCsvFile.h"

namespace configui {

void InstallCsvFileDialog();
void InstallXmlImportDialog(configio::CXmlCommands& commands);
// The viewer CTableCsvTransfer takes.
configcsv::COPCCsvFile::CResultsViewer ImportResultsViewer();

} // namespace configui
