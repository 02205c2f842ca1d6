// The CSV export and import of one table, which the File menu commands of
// the standard document start. Filled in by the import/export code; while
// none is installed those commands are disabled.
// User-interface thread only.
#pragma once

#include "platform/win/WinTypes.h"

namespace configdoc {

class COPCDocument;

class ITableCsvTransfer {
public:
    virtual ~ITableCsvTransfer() = default;
    // Asks for the file and reports its own results and errors.
    virtual void ExportTable(COPCDocument& document, UINT typeId) = 0;
    virtual void ImportTable(COPCDocument& document, UINT typeId) = 0;
};

} // namespace configdoc
