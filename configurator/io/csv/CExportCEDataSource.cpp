/*
 * Writes one database table as a block of text: a marker line with the table name in capitals, a
 * header line, then one line per row. The column layout comes from the table's descriptors and is
 * built on first use, so the getters and the export share one cached state. During the export each
 * row is read, moved from descriptor order to column position and formatted as CSV fields, while
 * the progress text names it by its name column.
 */
#include "configurator/io/csv/CExportCEDataSource.h"

#include <numeric>

#include "configurator/database/COLEDBException.h"
#include "configurator/database/ValueTypes.h"

namespace configcsv {

using namespace configdb;
using namespace configuiseam;

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr UINT kTableExportError = 50374;

// Changes ASCII letters only; bytes of accented characters pass unchanged, whatever the locale.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

} // namespace

void CExportCEDataSource::BuildColumns() const
{
    if (m_built) return;
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table.GetColumnsInfo(&count);
    DBORDINAL highest = 0;
    for (ULONG i = 0; i < count; ++i) highest = std::max(highest, columns[i].binding.iOrdinal);
    // Ordinals count from 1 and may have gaps. Two descriptors with ordinals 3 and 1 give highest
    // 3 and m_positions {2, 0, 1}; a descriptor with ordinal 0 gets no position.
    m_positions.assign(highest, 0);
    for (ULONG i = 0; i < count; ++i)
        if (columns[i].binding.iOrdinal > 0) m_positions[columns[i].binding.iOrdinal - 1] = unsigned(i + 1);
    m_names.assign(highest, std::string());
    // Positions without a descriptor keep the text type and the empty name.
    m_types.assign(highest, VARTYPE(VT_BSTR));
    for (size_t p = 0; p < m_positions.size(); ++p) {
        if (m_positions[p] == 0) continue;
        const DAB_COLUMN_INFO& column = columns[m_positions[p] - 1];
        m_names[p] = column.name;
        m_types[p] = DbTypeToVarType(column.binding.wType);
    }
    m_built = true;
}

int CExportCEDataSource::GetColumnCount() const
{
    BuildColumns();
    return int(m_names.size());
}

const std::vector<std::string>& CExportCEDataSource::GetColumnNames() const
{
    BuildColumns();
    return m_names;
}

const std::vector<VARTYPE>& CExportCEDataSource::GetColumnTypes() const
{
    BuildColumns();
    return m_types;
}

std::string CExportCEDataSource::RowName(const CValueArray& row) const
{
    const int column = m_document.GetNameColumn(m_table);
    // A row whose name is missing or cannot be turned into text yields an empty string; the name
    // is used for progress only, so the export goes on.
    if (column < 0 || size_t(column) >= row.size() || row[column].vt == VT_EMPTY) return {};
    CComVariant text;
    if (FAILED(text.ChangeType(VT_BSTR, &row[column]))) return {};
    return VariantText(text);
}

void CExportCEDataSource::ExportTable(std::ostream& out, const std::string& fileName, db::CSession& session,
                                      IProgressDialog* progress)
{
    BuildColumns();
    const std::string& tableName = m_table.GetTableName();
    out << '#' << Upper(tableName) << kLineEnd << FormatHeader() << kLineEnd;
    // Every column in order: names may repeat (several unnamed columns), so
    // the map is not looked up by name.
    CHeaderMap map(m_names.size());
    // Map entries count from 1: three columns give 1, 2, 3.
    std::iota(map.begin(), map.end(), 1u);

    std::string sql = m_table.BuildSelect();
    if (const char* id = m_table.GetIDColumn()) sql += std::string(" ORDER BY [T1].[") + id + "]";
    // The destructor closes the query on the normal end and also when an exception leaves the
    // loop.
    struct CQueryCloser {
        CDataAccessBase& table;
        ~CQueryCloser() { table.Close(); }
    } closer{m_table};
    CValueArray row;
    CValues record(m_names.size());
    std::string line;
    try {
        for (bool more = m_table.OpenQuery(session, sql); more; more = m_table.MoveNext()) {
            m_table.ReadRow(row);
            for (size_t p = 0; p < record.size(); ++p) {
                // The record is reused for every row, so a position without a value must be
                // cleared or it would repeat the previous row's.
                record[p].Clear();
                if (m_positions[p] != 0 && m_positions[p] <= row.size()) record[p] = row[m_positions[p] - 1];
                if (record[p].vt == VT_NULL) record[p].Clear();
            }
            if (progress) m_document.FormatProgressText(*progress, 1, RowName(row) + " (" + tableName + ")", fileName);
            FormatFields(line, record, fileName, map);
            out << line << kLineEnd;
        }
    } catch (COLEDBException& e) {
        e.AddError(kTableExportError, tableName.c_str());
        throw;
    }
}

} // namespace configcsv
