// The document's whole-database text export: asks for the text file and
// writes each table's block through a CExportCEDataSource. The application
// installs one in the document (SetDatabaseExporter). User-interface thread
// only.
#pragma once

#include "configurator/document/IDatabaseExporter.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/io/csv/CExportCEDataSource.h"

namespace configcsv {

class CDatabaseTextExport final : public configdoc::IDatabaseExporter {
public:
    explicit CDatabaseTextExport(configdoc::COPCDocument& document) : m_document(document) {}

    bool ChooseFile(std::string& path) override
    {
        if (!configuiseam::GetConfigUI().SaveFileDialog(path, {}, configuiseam::LoadConfigString(kExtension),
                                                        ParseFilters(configuiseam::LoadConfigString(kFilter))))
            return false;
        m_path = path;
        return true;
    }
    void ExportTable(configdb::CDataAccessBase& table, db::CSession& session, std::ostream& out,
                     configuiseam::IProgressDialog& progress) override
    {
        CExportCEDataSource(table, m_document).ExportTable(out, m_path, session, &progress);
    }

private:
    static constexpr UINT kFilter = 50330;
    static constexpr UINT kExtension = 50331;

    configdoc::COPCDocument& m_document;
    std::string m_path;
};

} // namespace configcsv
