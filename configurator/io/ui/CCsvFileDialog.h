// The CSV import's and export's file dialog: the file chooser with the CSV
// options below it (import settings, delimiter, error file; the export
// only the delimiter), bound to CCsvFileDialogPresenter. The chooser can't
// refuse its OK, so the checks run when it closes: a failed one shows its
// message and the dialog opens again with the same file and values. The
// options are stored only after the final OK. User-interface thread only.
#pragma once

#include "configurator/io/csv/CCsvFile.h"

class wxWindow;

namespace configui {

// params: the initial path, title, filters and extension; path receives
// the choice. False on cancel.
bool RunCsvFileDialog(wxWindow* parent, bool open, configcsv::CCsvFile::CDialogParams& params);

} // namespace configui
