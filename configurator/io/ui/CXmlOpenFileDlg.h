// The XML import's file dialog: the file chooser with "Create new items"
// and "Update existing items" below it. With both cleared the chooser's OK
// shows a warning and the dialog opens again; the choices change only on
// the final OK. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "configurator/uiseam/IConfigUI.h"
#include "configurator/io/CXmlImport.h"

class wxWindow;

namespace configui {

// False on cancel; else path holds the file and options the choices.
bool RunXmlImportDialog(wxWindow* parent, std::string& path, const std::string& title,
                        const std::vector<configuiseam::CFileDialogFilter>& filters,
                        configio::CXmlImportOptions& options);

} // namespace configui
