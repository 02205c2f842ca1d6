// The standard document's per-table CSV commands: each builds a
// COPCCsvFile for the command's item type and runs its export or import,
// which ask for the file and report their own results and errors. The
// application installs one in the document (SetTableCsvTransfer), with the
// viewer of the import results. User-interface thread only.
#pragma once

#include "configurator/document/ITableCsvTransfer.h"
#include "configurator/io/csv/COPCCsvFile.h"

namespace configcsv {

class CTableCsvTransfer final : public configdoc::ITableCsvTransfer {
public:
    explicit CTableCsvTransfer(COPCCsvFile::CResultsViewer viewer = {}) : m_viewer(std::move(viewer)) {}

    void ExportTable(configdoc::COPCDocument& document, UINT typeId) override
    {
        COPCCsvFile(typeId, document).Export();
    }
    void ImportTable(configdoc::COPCDocument& document, UINT typeId) override
    {
        COPCCsvFile file(typeId, document);
        file.SetResultsViewer(m_viewer);
        file.Import();
    }

private:
    COPCCsvFile::CResultsViewer m_viewer;
};

} // namespace configcsv
