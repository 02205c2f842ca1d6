/*
 * Prepares the outcome of a CSV import for display and saves the listed rows to a file. Results
 * are filtered by category, sorted by record number and turned into rows of cell texts with an
 * image; the rows can then be passed to the save method. One column table supplies names and types
 * for the saved file, so cell order and column order must stay in step. Rows point into the result
 * list and must not outlive it.
 */
#include "configurator/io/csv/CImportResults.h"

#include <algorithm>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"

namespace configcsv {

using configuiseam::LoadConfigString;

namespace {

constexpr UINT kExportFailed = 50317;

} // namespace

const std::vector<CImportResultColumn>& GetImportResultColumns()
{
    static const std::vector<CImportResultColumn> columns = {
        {50053, true, 100, VT_I4},    {50054, false, 100, VT_BSTR}, {50055, false, 100, VT_BSTR},
        {50056, false, 100, VT_BSTR}, {50057, false, 100, VT_BSTR},
    };
    return columns;
}

// Takes copies of the totals and options, so later changes to the settings do not alter figures
// already shown.
CImportStatistics::CImportStatistics(const CCSVInfoList& results, std::string file)
    : totals(results.GetTotals()), inputFile(std::move(file))
{
    const configdb::CCSVImportExportOpt& options = configdb::GetCsvOptions();
    insertNewItems = options.m_InsertNewItems != 0;
    updateExistingItems = options.m_UpdateExistingItems != 0;
}

int CImportStatistics::Count(int category) const
{
    switch (category) {
    case CSV_CATEGORY_ALL: return totals.records;
    case CSV_CATEGORY_REJECTED: return totals.rejected;
    case CSV_CATEGORY_INSERTED: return totals.inserted;
    case CSV_CATEGORY_UPDATED: return totals.updated;
    case CSV_CATEGORY_ERRORS: return totals.errors;
    default: return 0;
    }
}

bool CImportStatistics::IsCategoryEnabled(int category) const
{
    return category == CSV_CATEGORY_ALL || Count(category) > 0;
}

// Categories overlap: a record rejected by an error belongs to the rejected ones, to the errors
// and to all records.
bool IsInCategory(const CCSVInfo& info, int category)
{
    switch (category) {
    case CSV_CATEGORY_ALL: return true;
    case CSV_CATEGORY_REJECTED: return info.status == CSV_STATUS_REJECTED;
    case CSV_CATEGORY_INSERTED: return info.status == CSV_STATUS_INSERTED;
    case CSV_CATEGORY_UPDATED: return info.status == CSV_STATUS_UPDATED;
    case CSV_CATEGORY_ERRORS: return info.status == CSV_STATUS_REJECTED && info.reason == CSV_REASON_ERROR;
    default: return false;
    }
}

std::string GetActionText(const CCSVInfo& info)
{
    // Starts with the text for a result without a known outcome; a rejection whose reason has no
    // case below keeps it too.
    UINT id = 50058;
    if (info.status == CSV_STATUS_INSERTED)
        id = 50059;
    else if (info.status == CSV_STATUS_UPDATED)
        id = 50060;
    else if (info.status == CSV_STATUS_REJECTED) {
        switch (info.reason) {
        case CSV_REASON_ERROR: id = 50061; break;
        case CSV_REASON_EXISTS: id = 50063; break;
        case CSV_REASON_MISSING: id = 50062; break;
        case CSV_REASON_NO_LOCATION: id = 50064; break;
        default: break;
        }
    }
    return LoadConfigString(id);
}

// The reason is looked at only when nothing was stored, so a leftover reason cannot turn an
// inserted or updated record into a warning.
int GetResultImage(const CCSVInfo& info)
{
    if (info.status == CSV_STATUS_INSERTED || info.status == CSV_STATUS_UPDATED) return 0;
    return info.reason == CSV_REASON_ERROR ? 2 : 1;
}

std::string OneLineText(const std::string& text)
{
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        // Steps over the CR of a CR LF pair so that the pair gives one blank: "a\r\nb\nc" becomes
        // "a b c". A lone CR also gives a blank.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return line;
}

// Drops a CR only when an LF follows it; a CR standing alone stays in the text.
std::string DetailText(const std::string& text)
{
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}

// Returns pointers to the entries of results, not copies. The sort is stable, so entries with the
// same record number keep their order in the list.
std::vector<const CCSVInfo*> ResultsInCategory(const CCSVInfoList& results, int category)
{
    std::vector<const CCSVInfo*> found;
    for (const CCSVInfo& info : results)
        if (IsInCategory(info, category)) found.push_back(&info);
    std::stable_sort(found.begin(), found.end(),
                     [](const CCSVInfo* a, const CCSVInfo* b) { return a->recordNumber < b->recordNumber; });
    return found;
}

// The case numbers are positions in GetImportResultColumns; reordering the columns there means
// changing the cases here as well. A position beyond the last gives an empty text.
std::string ResultCellText(const CCSVInfo& info, size_t column)
{
    switch (column) {
    case 0: return std::to_string(info.recordNumber);
    case 1: return info.location;
    case 2: return info.itemName;
    case 3: return GetActionText(info);
    case 4: return OneLineText(info.errorText);
    default: return {};
    }
}

// Each row keeps the pointer to its result beside the finished texts, because Save reads the
// record number from there.
std::vector<CImportResultRow> BuildResultRows(const CCSVInfoList& results, int category)
{
    std::vector<CImportResultRow> rows;
    for (const CCSVInfo* info : ResultsInCategory(results, category)) {
        CImportResultRow& row = rows.emplace_back(CImportResultRow{info, GetResultImage(*info), {}});
        for (size_t column = 0; column < std::size(row.cells); ++column)
            row.cells[column] = ResultCellText(*info, column);
    }
    return rows;
}

int CCSVSaveImportResults::GetColumnCount() const
{
    return int(GetImportResultColumns().size());
}

// The captions are loaded on the first call and kept for the life of the process, so a later
// change of language would not reach them.
const std::vector<std::string>& CCSVSaveImportResults::GetColumnNames() const
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> texts;
        for (const CImportResultColumn& column : GetImportResultColumns())
            texts.push_back(LoadConfigString(column.nameId));
        return texts;
    }();
    return names;
}

const std::vector<VARTYPE>& CCSVSaveImportResults::GetColumnTypes() const
{
    static const std::vector<VARTYPE> types = [] {
        std::vector<VARTYPE> list;
        for (const CImportResultColumn& column : GetImportResultColumns()) list.push_back(column.type);
        return list;
    }();
    return types;
}

// A file error is shown here and still returns true; false stands for a cancelled prompt alone.
bool CCSVSaveImportResults::Save(const std::vector<CImportResultRow>& rows)
{
    std::string name;
    if (!PromptFileName(name, false)) return false;
    std::string temp;
    try {
        temp = OpenBeside(name);
        CValues values(GetImportResultColumns().size());
        for (const CImportResultRow& row : rows) {
            // The record number goes in as a number, matching the column's VT_I4, and not as the
            // text of cell 0; the loop after it therefore starts at 1.
            values[0] = CComVariant(row.info->recordNumber);
            for (size_t i = 1; i < values.size(); ++i) values[i] = CComVariant(row.cells[i].c_str());
            WriteRecord(values);
        }
        CommitBeside(temp, name);
    } catch (CFileException& e) {
        DiscardBeside(temp);
        // Puts in the name the user chose before the message is built, since GetErrorMessage reads
        // this field at the time of the call.
        e.m_strFileName = name;
        configuiseam::ShowError(LoadConfigString(kExportFailed) + e.GetErrorMessage());
    }
    return true;
}

} // namespace configcsv
