// The whole-database text export that command 40046 runs: the exporter
// asks for the file and writes the rows of one table at a time into the
// stream the document hands it. Filled in by the import/export code; while
// none is installed the command is disabled. User-interface thread only.
#pragma once

#include <ostream>
#include <string>

#include "configurator/database/CDataAccessBase.h"
#include "configurator/uiseam/IProgressDialog.h"

namespace configdoc {

class IDatabaseExporter {
public:
    virtual ~IDatabaseExporter() = default;
    // The file to write, proposed as path; false when the user cancelled.
    virtual bool ChooseFile(std::string& path) = 0;
    // Writes the table's rows, stepping the progress dialog. Throws
    // COLEDBException for a database failure and CUserException when the
    // user cancelled.
    virtual void ExportTable(configdb::CDataAccessBase& table, db::CSession& session, std::ostream& out,
                             configuiseam::IProgressDialog& progress) = 0;
};

} // namespace configdoc
