// What the import results dialogs show, without windows: the statistics
// with the enabling of their detail buttons, the rows of one category with
// their action texts and images, sorted by record number, and the saving
// of the listed rows (CCSVSaveImportResults). The dialogs bind these.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "configurator/io/csv/CCSVInfo.h"
#include "configurator/io/csv/CCsvFile.h"

namespace configcsv {

// The categories of the detail view.
enum : int {
    CSV_CATEGORY_ALL = 1,
    CSV_CATEGORY_REJECTED = 2,
    CSV_CATEGORY_INSERTED = 3,
    CSV_CATEGORY_UPDATED = 4,
    CSV_CATEGORY_ERRORS = 5,
};

// One column of the detail list and of the saved file.
struct CImportResultColumn {
    UINT nameId;
    bool rightAligned;
    int width;
    VARTYPE type;
};
const std::vector<CImportResultColumn>& GetImportResultColumns();

// The statistics dialog's figures and settings.
struct CImportStatistics {
    CImportStatistics(const CCSVInfoList& results, std::string inputFile);

    // The detail button (and label) of a category is enabled when the
    // category holds a record; the one of all records always.
    bool IsCategoryEnabled(int category) const;
    int Count(int category) const;

    CCSVInfoList::CTotals totals;
    std::string inputFile;
    bool insertNewItems = false; // the CSV options as they stand
    bool updateExistingItems = false;
};

bool IsInCategory(const CCSVInfo& info, int category);
// The action text of a result (strings 50058 to 50064).
std::string GetActionText(const CCSVInfo& info);
// The list image: 0 information (inserted, updated), 2 error (rejected by
// an error), 1 warning (other rejections).
int GetResultImage(const CCSVInfo& info);
// The error text on one line: each line break becomes one blank.
std::string OneLineText(const std::string& text);
// The error text for the multi-line edit: lines separated by "\n".
std::string DetailText(const std::string& text);

// One row of the detail list.
struct CImportResultRow {
    const CCSVInfo* info;
    int image;
    // The record number, location, item name, action and one-line error.
    std::string cells[5];
};
// The results of the category, sorted by record number.
std::vector<const CCSVInfo*> ResultsInCategory(const CCSVInfoList& results, int category);
// The text of one cell of a result's row (the columns of CImportResultRow).
std::string ResultCellText(const CCSVInfo& info, size_t column);
// The results of the category as rows, sorted by record number.
std::vector<CImportResultRow> BuildResultRows(const CCSVInfoList& results, int category);

// The saved rows: a CSV file of the five columns.
class CCSVSaveImportResults final : public CCsvFile {
public:
    int GetColumnCount() const override;
    const std::vector<std::string>& GetColumnNames() const override;
    const std::vector<VARTYPE>& GetColumnTypes() const override;

    // Asks for the file and writes the rows in their order; false when the
    // user cancelled. A file error shows 50317 with its message.
    bool Save(const std::vector<CImportResultRow>& rows);
};

} // namespace configcsv
