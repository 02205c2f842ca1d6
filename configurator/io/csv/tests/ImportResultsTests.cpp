/*
 * Checks how import results become action texts, images, categories and list rows, and how such
 * rows are saved as a CSV file. The first tests build results by hand; the last imports a file
 * into a scripted database and follows its rejected records through the rows into a saved file and
 * back through the reader. The CSV options are one shared object, so the fixture resets them
 * before and after its test.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/database/ValueTypes.h"
#include "configurator/io/csv/CImportResults.h"
#include "configurator/io/csv/COPCCsvFile.h"
#include "configurator/io/csv/tests/CsvTestSupport.h"

using namespace configcsv;

namespace {

// The item name follows from the record number, so record 9 is "D9"; the location is the same for
// all results. The defaults give a result with no reason and no error text.
CCSVInfo Result(int record, int status, int reason = CSV_REASON_NONE, std::string error = {})
{
    CCSVInfo info;
    info.location = "\\\\Address Space";
    info.itemName = "D" + std::to_string(record);
    info.status = status;
    info.reason = reason;
    info.recordNumber = record;
    info.errorText = std::move(error);
    return info;
}

// Reduces rows to their record numbers, so that one comparison checks both the filter and the
// order.
std::vector<int> Records(const std::vector<CImportResultRow>& rows)
{
    std::vector<int> numbers;
    for (const CImportResultRow& row : rows) numbers.push_back(row.info->recordNumber);
    return numbers;
}

} // namespace

TEST(ImportResults, ActionTextsAndImages)
{
    // The image depends on more than the status: a rejection because of an error has 2, the other
    // rejections 1, and inserted or updated items 0.
    const struct {
        int status;
        int reason;
        const char* text;
        int image;
    } cases[] = {
        {CSV_STATUS_REJECTED, CSV_REASON_ERROR, "Rejected - Error Occurred", 2},
        {CSV_STATUS_REJECTED, CSV_REASON_EXISTS, "Rejected - Item already exists", 1},
        {CSV_STATUS_REJECTED, CSV_REASON_MISSING, "Rejected - Item doesn't exist", 1},
        {CSV_STATUS_REJECTED, CSV_REASON_NO_LOCATION, "Rejected - Invalid location path", 1},
        {CSV_STATUS_REJECTED, CSV_REASON_NONE, "Rejected", 1},
        {CSV_STATUS_INSERTED, CSV_REASON_NONE, "Inserted", 0},
        {CSV_STATUS_UPDATED, CSV_REASON_NONE, "Updated", 0},
    };
    for (const auto& c : cases) {
        const CCSVInfo info = Result(1, c.status, c.reason);
        EXPECT_EQ(GetActionText(info), c.text) << c.status << "/" << c.reason;
        EXPECT_EQ(GetResultImage(info), c.image) << c.status << "/" << c.reason;
    }
}

TEST(ImportResults, CategoriesEnablingAndOrder)
{
    CCSVInfoList results;
    // The records are added as 3, 1, 2, so the expected 1, 2, 3 can't come from the order of
    // insertion.
    for (int record : {3, 1, 2}) results.push_back(Result(record, CSV_STATUS_INSERTED));
    const CImportStatistics inserted(results, "in.csv");
    for (int category : {CSV_CATEGORY_ALL, CSV_CATEGORY_INSERTED})
        EXPECT_TRUE(inserted.IsCategoryEnabled(category)) << category;
    for (int category : {CSV_CATEGORY_REJECTED, CSV_CATEGORY_UPDATED, CSV_CATEGORY_ERRORS})
        EXPECT_FALSE(inserted.IsCategoryEnabled(category)) << category;
    EXPECT_EQ(inserted.Count(CSV_CATEGORY_ALL), 3);
    EXPECT_EQ(Records(BuildResultRows(results, CSV_CATEGORY_ALL)), (std::vector<int>{1, 2, 3}));

    results.push_back(Result(9, CSV_STATUS_REJECTED, CSV_REASON_ERROR, "first\r\nsecond\nthird"));
    results.push_back(Result(5, CSV_STATUS_REJECTED, CSV_REASON_EXISTS));
    results.push_back(Result(4, CSV_STATUS_UPDATED));
    const CImportStatistics mixed(results, "in.csv");
    // Categories overlap. Records 9 and 5 are both rejected, but only 9 has the error reason, so
    // it counts under rejected and again under errors.
    EXPECT_EQ(mixed.Count(CSV_CATEGORY_REJECTED), 2);
    EXPECT_EQ(mixed.Count(CSV_CATEGORY_ERRORS), 1);
    EXPECT_TRUE(mixed.IsCategoryEnabled(CSV_CATEGORY_UPDATED));
    EXPECT_EQ(Records(BuildResultRows(results, CSV_CATEGORY_REJECTED)), (std::vector<int>{5, 9}));
    EXPECT_EQ(Records(BuildResultRows(results, CSV_CATEGORY_UPDATED)), (std::vector<int>{4}));
    const auto errors = BuildResultRows(results, CSV_CATEGORY_ERRORS);
    // Stops the test when the row is absent, since the checks below index errors[0].
    ASSERT_EQ(Records(errors), (std::vector<int>{9}));
    // One line in the list, several in the edit.
    EXPECT_EQ(errors[0].cells[4], "first second third");
    // A CRLF counts as one break in both forms: "first\r\nsecond" has one space in the list cell
    // and one LF here.
    EXPECT_EQ(DetailText(errors[0].info->errorText), "first\nsecond\nthird");
    EXPECT_EQ(errors[0].cells[0], "9");
    EXPECT_EQ(errors[0].cells[3], "Rejected - Error Occurred");
}

namespace {

// The parameter set comes first because Dev1 refers to it with Parameters = 3. Dev1 is the device
// that the import below finds already present.
constexpr char16_t kDevices[] =
    u"INSERT INTO DeviceParameters (ID, ParentID, Name, Sequence) VALUES (3, 1, 'Params', 1);"
    u"INSERT INTO Devices (ID, ParentID, Name, Sequence, Simulate, IPAddress, Parameters) "
    u"VALUES (12, 1, 'Dev1', 1, -1, '127.0.0.1', 3);";

class ImportResultsFile : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        // Reset before the document opens, so that settings left by another test can't change
        // which records are accepted.
        configdb::GetCsvOptions().ResetToDefaults();
        configdbtest::RunScript(m_path, kDevices);
        OpenDocument(false);
    }
    void TearDown() override { configdb::GetCsvOptions().ResetToDefaults(); }
};

} // namespace

TEST_F(ImportResultsFile, SavedRejectedRowsEqualTheGoldenFileAndReadBack)
{
    // Six new devices, then one that exists, then one in a path that does
    // not, then a name too long for the column.
    std::string input = "\"Item Location\",\"Name\"\r\n";
    // Dev2 to Dev7 are records 1 to 6, which makes Dev1 record 7, Dev8 record 8 and the name of 60
    // characters record 9.
    for (int i = 2; i <= 7; ++i) input += "\"\\\\Address Space\",\"Dev" + std::to_string(i) + "\"\r\n";
    input += "\"\\\\Address Space\",\"Dev1\"\r\n";
    input += "\"\\\\Nowhere\\Deeper\",\"Dev8\"\r\n";
    input += "\"\\\\Address Space\",\"" + std::string(60, 'x') + "\"\r\n";
    const std::string inputPath = m_dir.File("devices.csv");
    csvtest::WriteFile(inputPath, input);
    m_ui.paths.push_back(inputPath);
    COPCCsvFile import(201, m_doc);
    // Import succeeds although three of its nine records are rejected; rejections are found in the
    // results, not in the return value.
    ASSERT_TRUE(import.Import());
    const CCSVInfoList& results = import.GetResults();

    const CImportStatistics statistics(results, inputPath);
    EXPECT_EQ(statistics.Count(CSV_CATEGORY_ALL), 9);
    EXPECT_EQ(statistics.Count(CSV_CATEGORY_INSERTED), 6);
    // These two flags mirror the default options restored by the fixture: new items are inserted
    // and existing ones are left alone. That is why Dev1 is rejected.
    EXPECT_TRUE(statistics.insertNewItems);
    EXPECT_FALSE(statistics.updateExistingItems);

    const std::vector<CImportResultRow> rows = BuildResultRows(results, CSV_CATEGORY_REJECTED);
    const std::string saved = m_dir.File("results.csv");
    m_ui.paths.push_back(saved);
    ASSERT_TRUE(CCSVSaveImportResults().Save(rows));
    const std::string text = csvtest::ReadFile(saved);
    csvtest::ExpectGolden("ImportResults.csv", text);
    EXPECT_EQ(text.rfind("\"Line #\",\"Item Location\",\"Item Name\",\"Action \",\"Error Description\"\r\n", 0), 0u);
    // The 7 is the record number, which does not count the header line of the input.
    EXPECT_NE(text.find("7,\"\\\\Address Space\",\"Dev1\",\"Rejected - Item already exists\",\"\"\r\n"),
              std::string::npos);

    CCSVSaveImportResults reader;
    // The class that saved the file also reads it, so writer and reader are checked against each
    // other.
    reader.Open(saved, CStdioFileEx::modeRead);
    CCsvFile::CValues values;
    for (const CImportResultRow& row : rows) {
        ASSERT_EQ(reader.ReadRecord(values), 5);
        // The unquoted number comes back as an integer, while the other four columns are compared
        // as text.
        EXPECT_EQ(values[0].vt, VT_I4);
        EXPECT_EQ(values[0].lVal, row.info->recordNumber);
        for (int i = 1; i < 5; ++i) EXPECT_EQ(configdb::VariantText(values[i]), row.cells[i]);
    }
    // A count of 0 marks the end of the file, so no record was saved beyond the rows given.
    EXPECT_EQ(reader.ReadRecord(values), 0);
    reader.Close();

    // Cancel writes nothing; a file that cannot be created shows 50317.
    EXPECT_FALSE(CCSVSaveImportResults().Save(rows));
    m_ui.paths.push_back(m_dir.File("missing/results.csv"));
    // Save returned false for the cancelled dialog but returns true here, where the folder is
    // missing: a failed write is told by the message box, not by the result.
    EXPECT_TRUE(CCSVSaveImportResults().Save(rows));
    ASSERT_FALSE(m_ui.boxes.empty());
    EXPECT_EQ(m_ui.boxes.back().text.rfind("Can't export data:\n", 0), 0u);

    // The file is written beside and renamed over the old one: saving again
    // replaces it whole; a name that is a folder fails and leaves nothing.
    csvtest::WriteFile(saved, std::string(100000, 'x'));
    m_ui.paths.push_back(saved);
    EXPECT_TRUE(CCSVSaveImportResults().Save(rows));
    // The old content of 100000 characters is longer than the results, so bytes left over from it
    // would show in this comparison.
    EXPECT_EQ(csvtest::ReadFile(saved), text);
    const std::string folder = m_dir.File("folder.csv");
    std::filesystem::create_directory(folder);
    // Boxes from the earlier failure are dropped so that the count below belongs to this save.
    m_ui.boxes.clear();
    m_ui.paths.push_back(folder);
    EXPECT_TRUE(CCSVSaveImportResults().Save(rows));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_NE(m_ui.boxes[0].text.find("folder.csv"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    size_t files = 0;
    // The temporary file is recognised by a name ending in "~"; each match adds 1 to the count.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        files += entry.path().string().ends_with("~");
    EXPECT_EQ(files, 0u);
}
