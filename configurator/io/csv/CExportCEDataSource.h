// One table's block of the whole-database text file: a "#NAME" line, the
// header of every column of the table object under its database name (a
// position without a column gets an empty name) and one record per row,
// read straight from the database in ID order. A database NULL is an empty
// field. User-interface thread only.
#pragma once

#include <ostream>

#include "configurator/document/COPCDocument.h"
#include "configurator/database/CDataAccessBase.h"
#include "configurator/uiseam/IProgressDialog.h"
#include "configurator/io/csv/CCsvFile.h"

namespace configcsv {

class CExportCEDataSource final : public CCsvFile {
public:
    CExportCEDataSource(configdb::CDataAccessBase& table, configdoc::COPCDocument& document)
        : m_table(table), m_document(document)
    {
    }

    int GetColumnCount() const override;
    const std::vector<std::string>& GetColumnNames() const override;
    const std::vector<VARTYPE>& GetColumnTypes() const override;

    // Appends the table's block to out. fileName is shown in the progress
    // lines and named by content errors; a progress step per row when a
    // progress is given. A database error gets message 50374 with the
    // table's name and is thrown on.
    void ExportTable(std::ostream& out, const std::string& fileName, db::CSession& session,
                     configuiseam::IProgressDialog* progress);

private:
    void BuildColumns() const;
    std::string RowName(const configdb::CValueArray& row) const;

    configdb::CDataAccessBase& m_table;
    configdoc::COPCDocument& m_document;
    mutable bool m_built = false;
    mutable std::vector<std::string> m_names;
    mutable std::vector<VARTYPE> m_types;
    // Column position -> descriptor index + 1; 0 where no descriptor stands.
    mutable std::vector<unsigned> m_positions;
};

} // namespace configcsv
