/*
 * Drives the CSV export and import of the configurator's item types against databases made from a
 * template and a SQL fixture. A test queues the answers to the file dialogs, runs COPCCsvFile or a
 * document command, then checks file bytes, results, message boxes and stored rows. A forwarding
 * interface sits in front of the recording one to watch questions and progress. The CSV options
 * are one shared object: tests built on the TableCsv fixture change them after its reset, and
 * TearDown resets them again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/io/csv/COPCCsvFile.h"
#include "configurator/io/csv/CTableCsvTransfer.h"
#include "configurator/io/csv/tests/CsvTestSupport.h"

using namespace configcsv;
using configdb::GetCsvOptions;
using csvtest::ExpectGolden;
using csvtest::ReadFile;
using csvtest::WriteFile;

namespace {

// A conversion, a parameter set, a simulation signal and one alarm
// definition of each kind; a device with a folder and a folder nested in
// it; data items with a conversion reference, a NULL description, quotes
// and a comma in texts, and one directly under the device.
constexpr char16_t kFixture[] =
    u"INSERT INTO Conversions (ID, ParentID, Name, Sequence, LowEU, HighEU) VALUES (7, 1, 'Scale \"x\"', 1, -0.5, "
    u"1234.25);"
    u"INSERT INTO DeviceParameters (ID, ParentID, Name, Sequence) VALUES (3, 1, 'Params', 1);"
    u"INSERT INTO SimulationSignals (ID, ParentID, Name, Sequence, Amplitude) VALUES (4, 1, 'Sine', 1, 2.5);"
    u"INSERT INTO LimitAlarmDefinitions (ID, ParentID, Name, Sequence, HiValue) VALUES (5, 1, 'High', 1, 90);"
    u"INSERT INTO DigitalAlarmDefinitions (ID, ParentID, Name, Sequence, MessageBody) VALUES (6, 1, 'Trip', 1, 'Off');"
    u"INSERT INTO Devices (ID, ParentID, Name, Sequence, Simulate, IPAddress, Parameters) "
    u"VALUES (12, 1, 'Dev1', 1, -1, '127.0.0.1', 3);"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (20, 12, NULL, 'F1', 1);"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (21, 12, 20, 'F2', 2);"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, UseConversion, Description, "
    u"LimitAlarmDefinition) VALUES (30, 21, 'Level', 1, 7, -1, 'Tank \"A\", left', 5);"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, UseConversion) "
    u"VALUES (31, 20, 'Say_hi', 2, NULL, 0);"
    u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Conversion, SimulationSignal) "
    u"VALUES (32, 12, 'Direct', 1, 1, 4);";

// The item types of the CSV commands, in an order in which the referenced
// rows come before the rows that refer to them.
constexpr UINT kTypes[] = {40503, 207, 40504, 40501, 40500, 201, 40502, 203};

// Forwards to the recording interface; records the captions of the
// yes-to-all questions (the answers come from the recording interface's
// script) and hands out recording progress dialogs.
class CCsvUI final : public configuiseam::IConfigUI {
public:
    // SetConfigUI returns the interface installed until now, which is kept for forwarding and put
    // back by the destructor. The recording interface must therefore be installed before this
    // object is built and outlive it.
    CCsvUI() { m_inner = configuiseam::SetConfigUI(this); }
    ~CCsvUI() override { configuiseam::SetConfigUI(m_inner); }
    int MessageBox(const std::string& text, UINT type) override { return m_inner->MessageBox(text, type); }
    bool OpenFileDialog(std::string& path, const std::vector<configuiseam::CFileDialogFilter>& f) override
    {
        ++dialogs;
        return m_inner->OpenFileDialog(path, f);
    }
    bool SaveFileDialog(std::string& path, const std::string& title, const std::string& ext,
                        const std::vector<configuiseam::CFileDialogFilter>& f) override
    {
        ++dialogs;
        return m_inner->SaveFileDialog(path, title, ext, f);
    }
    bool ConfirmUpgrade(const std::string& question) override { return m_inner->ConfirmUpgrade(question); }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }
    int AskYesToAll(const std::string& caption, const std::string& text) override
    {
        captions.push_back(caption);
        // The base class version is called, not the inner interface's. Its question arrives as an
        // ordinary message box, so it appears in m_ui.boxes and takes its answer from the same
        // script as the error messages.
        return IConfigUI::AskYesToAll(caption, text);
    }
    std::unique_ptr<configuiseam::IProgressDialog> CreateProgressDialog() override
    {
        auto progress = std::make_unique<configdbtest::CRecordingProgress>();
        // The value is copied when the dialog is created, so a test has to set cancelAt before it
        // starts the operation.
        progress->cancelAt = cancelAt;
        // Ownership passes to the caller, and last is not cleared when the dialog goes away.
        // Afterwards it can be compared with null but not dereferenced.
        last = progress.get();
        return progress;
    }

    std::vector<std::string> captions;
    int dialogs = 0;
    size_t cancelAt = 0;
    configdbtest::CRecordingProgress* last = nullptr; // valid while its operation runs

private:
    configuiseam::IConfigUI* m_inner = nullptr;
};

// Each test starts with the fixture rows in the open document and default CSV options. Export and
// Import build a new COPCCsvFile for every call, so options set before the call take effect in it.
class TableCsv : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        GetCsvOptions().ResetToDefaults();
        configdbtest::RunScript(m_path, kFixture);
        OpenDocument(false);
    }
    void TearDown() override { GetCsvOptions().ResetToDefaults(); }

    bool Export(UINT type, const std::string& path)
    {
        // The queue is read by the file dialog that Export opens, so the path must be in it before
        // the call.
        m_ui.paths.push_back(path);
        return COPCCsvFile(type, m_doc).Export();
    }
    // Imports the file; the results.
    CCSVInfoList Import(UINT type, const std::string& path, bool* result = nullptr)
    {
        m_ui.paths.push_back(path);
        COPCCsvFile file(type, m_doc);
        const bool done = file.Import();
        if (result) *result = done;
        // The results are returned even when Import fails, so a test can tell an import that ended
        // before any record (empty list) from one that stopped part way.
        return file.GetResults();
    }
    // A fresh copy of the template (with the fixture) in place of the
    // database open now.
    void OpenFresh(const std::string& name = "fresh", bool withFixture = false)
    {
        // The new database has its own file name. Tests that call this in a loop pass a different
        // name for each case, so no case sees rows stored by an earlier one.
        const std::string fresh = m_dir.File(name + ".mdb");
        configdbtest::WriteTemplate(fresh);
        if (withFixture) configdbtest::RunScript(fresh, kFixture);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(m_doc.OnOpenDocument(fresh)) << m_doc.GetLastErrorText();
        // Export reports its success in a box; clearing the list lets the caller check only what
        // happens from here on.
        m_ui.boxes.clear();
    }
    LONGLONG Count(const std::u16string& sql)
    {
        auto rows = dbtest::Query(Session(), sql);
        // A query that yields no row gives -1, which can't be mistaken for a count of 0.
        return rows.empty() ? -1 : rows[0][0].GetInteger();
    }
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> texts;
        for (const auto& box : m_ui.boxes) texts.push_back(box.text);
        return texts;
    }

    // As a member of the derived fixture it is built after the base's recording interface and
    // destroyed before it, the order its constructor and destructor need.
    CCsvUI m_csvUI;
};

// Four columns are enough for an import, because columns are found by name. Conversion is third
// here but has index 10 in the full column list, as ImportOptionsDecideEachRecord checks.
const std::string kHeader = "\"Item Location\",\"Name\",\"Conversion\",\"Description\"\r\n";

} // namespace

TEST_F(TableCsv, DataItemsExportAsTheGoldenFile)
{
    const std::string path = m_dir.File("items.csv");
    ASSERT_TRUE(Export(203, path));
    const std::string text = ReadFile(path);
    ExpectGolden("DataItems.csv", text);
    // F2 has device 12 as its parent and F1 (20) as its recursive parent, so the location runs
    // through both folders.
    EXPECT_NE(text.find("\"\\\\Address Space\\Dev1\\F1\\F2\",\"Level\""), std::string::npos);
    EXPECT_NE(text.find("\"Tank \"\"A\"\", left\""), std::string::npos);
    EXPECT_NE(text.find("\"Scale \"\"x\"\"\""), std::string::npos);
    // NULL columns are empty fields without quotes.
    EXPECT_NE(text.find("\"Yes\",\"None (to/from float)\",,,,,,0,0,"), std::string::npos);
    // The three items are Level and Say_hi from DataItems and Direct from DataItemsRoot; type 203
    // covers both tables.
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "3 item(s) have been exported into file '" + path + "\".");
    EXPECT_EQ(m_ui.boxes[0].type, configuiseam::MB_OK | configuiseam::MB_ICONINFORMATION);
    // Shows that the export asked for a progress dialog. The dialog itself may be gone by now, so
    // only the pointer is tested.
    ASSERT_NE(m_csvUI.last, nullptr);
}

// A round trip: export every type, import the files into a database without the fixture rows, and
// export again. Equal bytes mean that NULLs, quotes, references and order all survived.
TEST_F(TableCsv, EveryTypeExportsAndReimportsToTheSameBytes)
{
    std::map<UINT, std::string> first;
    for (UINT type : kTypes) {
        const std::string path = m_dir.File("first-" + std::to_string(type) + ".csv");
        ASSERT_TRUE(Export(type, path)) << type;
        first[type] = ReadFile(path);
        // More than one line means a header and at least one record, so the comparison further
        // down can't succeed on empty exports.
        EXPECT_GT(std::count(first[type].begin(), first[type].end(), '\n'), 1) << type;
    }
    // Opened without the fixture, so fixture rows found later can only have come from the files.
    OpenFresh();
    for (UINT type : kTypes) {
        SCOPED_TRACE(type);
        bool done = false;
        const CCSVInfoList results = Import(type, m_dir.File("first-" + std::to_string(type) + ".csv"), &done);
        EXPECT_TRUE(done);
        // A rejection is accepted only for an item that exists, since the template has rows of its
        // own, such as the built-in conversion, which are in the files as well.
        for (const CCSVInfo& info : results)
            EXPECT_TRUE(info.status == CSV_STATUS_INSERTED ||
                        (info.status == CSV_STATUS_REJECTED && info.reason == CSV_REASON_EXISTS))
                << info.location << " " << info.itemName << " " << info.reason << " " << info.errorText;
    }
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    // The second exports wait until all imports are done, because items name rows that come from
    // other files, as Level names its conversion.
    for (UINT type : kTypes) {
        const std::string path = m_dir.File("second-" + std::to_string(type) + ".csv");
        ASSERT_TRUE(Export(type, path));
        EXPECT_EQ(ReadFile(path), first[type]) << type;
    }
    // The folders came with the folder file, not from the data items.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Folders"), 2);
}

// Only the item file is imported, so the device and both folders have to be created from the
// location paths.
TEST_F(TableCsv, DataItemsIntoAFreshDatabaseCreateTheirParentsOnce)
{
    const std::string path = m_dir.File("items.csv");
    ASSERT_TRUE(Export(203, path));
    // References to rows the fresh copy has: the built-in conversion.
    std::string text = ReadFile(path);
    // The conversion, alarm definition and signal of the fixture are absent from the new database.
    // The conversion name is replaced by the built-in one and the other two by an empty field. The
    // loop ends because no replacement contains the text searched for.
    for (const std::string from : {"\"Scale \"\"x\"\"\"", "\"High\"", "\"Sine\""}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), from == "\"High\"" || from == "\"Sine\"" ? "" : "\"None (to/from float)\"");
    }
    WriteFile(path, text);
    OpenFresh();
    const CCSVInfoList results = Import(203, path);
    ASSERT_EQ(results.size(), 3u);
    for (const CCSVInfo& info : results) EXPECT_EQ(info.status, CSV_STATUS_INSERTED) << info.errorText;
    // Three records lie under Dev1, yet it must be created once and then found again.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Devices WHERE Name = 'Dev1'"), 1);
    // The path Dev1\F1\F2 becomes a folder directly under the device, with no recursive parent,
    // and a second one that has a recursive parent.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Folders WHERE Name = 'F1' AND RecursiveParentID IS NULL"), 1);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Folders WHERE Name = 'F2' AND RecursiveParentID IS NOT NULL"), 1);
    // An empty field without quotes is stored as NULL, the reverse of what the export does.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItems WHERE Name = 'Say_hi' AND Description IS NULL"), 1);
    // Conversion 1 is the built-in row that the replaced name refers to, so the reference was
    // found by name.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItems WHERE Description = 'Tank \"A\", left' AND Conversion = 1"), 1);
}

TEST_F(TableCsv, ImportOptionsDecideEachRecord)
{
    const std::string input = m_dir.File("in.csv");
    const std::string errors = m_dir.File("errors.csv");
    // Five records for five outcomes: Level exists, New1 and New3 need the missing folder F9, New2
    // also names an unknown conversion, and Lost has a path that can't be created.
    WriteFile(input, kHeader + "\"\\\\Address Space\\Dev1\\F1\\F2\",\"Level\",\"Scale \"\"x\"\"\",\"changed\"\r\n"
                               "\"\\\\Address Space\\Dev1\\F9\",\"New1\",,\"one\"\r\n"
                               "\"\\\\Address Space\\Dev1\\F9\",\"New2\",\"Nope\",\"two\"\r\n"
                               "\"\\\\Address Space\\Dev1\\F9\",\"New3\",,\r\n"
                               "\"\\\\Nowhere\\X\",\"Lost\",,\r\n");
    // The error file has every column: the failed records' named fields
    // quoted, the others empty.
    COPCCsvFile columns(203, m_doc);
    ASSERT_TRUE(columns.RebuildColumns());
    const auto record = [&](const char* location, const char* name, const char* conversion, const char* description) {
        // The fields start as empty strings, so columns that are not set below become bare commas,
        // while an empty name or conversion that is set becomes "".
        std::vector<std::string> fields(columns.GetColumnNames().size());
        fields[0] = std::string("\"") + location + "\"";
        fields[1] = std::string("\"") + name + "\"";
        fields[10] = std::string("\"") + conversion + "\"";
        fields[12] = std::string("\"") + description + "\"";
        std::string line;
        // A comma goes before every field but the first. The address comparison identifies the
        // first one, since other fields may be empty too.
        for (const auto& field : fields) line += (line.empty() && &field == &fields[0] ? "" : ",") + field;
        return line + "\r\n";
    };
    // The lambda relies on the fixed places 10 and 12, so they are checked before its first call.
    ASSERT_EQ(columns.GetColumnNames()[10], "Conversion");
    ASSERT_EQ(columns.GetColumnNames()[12], "Description");
    const std::string header = columns.FormatHeader() + "\r\n";
    const std::string lost = record("\\\\Nowhere\\X", "Lost", "", "");
    // Records rejected because the item exists do not go to the error file. In the "create" case
    // Level, New2 and Lost are all rejected, but the file has only New2 and Lost.
    const std::string failedRecords = header + record("\\\\Address Space\\Dev1\\F9", "New2", "Nope", "two") + lost;
    const std::string allButFirst = header + record("\\\\Address Space\\Dev1\\F9", "New1", "", "one") +
                                    record("\\\\Address Space\\Dev1\\F9", "New2", "Nope", "two") +
                                    record("\\\\Address Space\\Dev1\\F9", "New3", "", "") + lost;
    const std::string noConversion = "Can't convert value from field 'Conversion'.";
    // Per record: status, reason and error text as "status/reason text".
    const struct {
        const char* name;
        bool insertNew, insertParents, update;
        std::vector<std::string> results;
        const char* description; // of Level afterwards
        LONGLONG newFolders;
        std::string errorFile;
    } cases[] = {
        {"create",
         true,
         true,
         false,
         {"1/2", "2/0", "1/1 " + noConversion, "2/0", "1/4"},
         "Tank \"A\", left",
         1,
         failedRecords},
        {"create without parents",
         true,
         false,
         false,
         {"1/2", "1/4", "1/4", "1/4", "1/4"},
         "Tank \"A\", left",
         0,
         allButFirst},
        {"update", false, true, true, {"3/0", "1/4", "1/4", "1/4", "1/4"}, "changed", 0, allButFirst},
        {"create and update",
         true,
         true,
         true,
         {"3/0", "2/0", "1/1 " + noConversion, "2/0", "1/4"},
         "changed",
         1,
         failedRecords},
        {"neither", false, false, false, {"1/2", "1/4", "1/4", "1/4", "1/4"}, "Tank \"A\", left", 0, allButFirst},
    };
    // The "update" case shows that permission to create parents has no effect while new items are
    // off: F9 is not created and its three records fail on their location.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own database, because some change Level's description or create F9.
        OpenFresh(std::string("case ") + c.name, true);
        auto& options = GetCsvOptions();
        options.m_InsertNewItems = c.insertNew;
        options.m_InsertMissingParentItems = c.insertParents;
        options.m_UpdateExistingItems = c.update;
        options.m_InsertInvalidRecords = 1;
        options.m_ErrorFileName = errors;
        // A file left by the case before could otherwise pass for this one's.
        std::filesystem::remove(errors);
        const CCSVInfoList results = Import(203, input);
        std::vector<std::string> actual;
        for (const CCSVInfo& info : results) {
            actual.push_back(std::to_string(info.status) + "/" + std::to_string(info.reason) +
                             (info.errorText.empty() ? "" : " " + info.errorText));
            // Record numbers start at 1 and follow the file. The text was added just above, so the
            // size is already the number of this record.
            EXPECT_EQ(info.recordNumber, int(actual.size()));
        }
        EXPECT_EQ(actual, c.results);
        EXPECT_EQ(results.at(1).location, "\\\\Address Space\\Dev1\\F9");
        EXPECT_EQ(results.at(1).itemName, "New1");
        EXPECT_EQ(Boxes(), std::vector<std::string>{});
        auto rows = dbtest::Query(Session(), u"SELECT Description FROM DataItems WHERE Name = 'Level'");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(win::Utf16ToUtf8(rows[0][0].GetText()), c.description);
        // New1, New2 and New3 share F9, so at most one folder is created for them.
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Folders WHERE Name = 'F9'"), c.newFolders);
        // The failed conversion must not leave a row with the field missing, whatever the options
        // are.
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItems WHERE Name = 'New2'"), 0);
        EXPECT_EQ(ReadFile(errors), c.errorFile);
        const auto totals = results.GetTotals();
        EXPECT_EQ(totals.records, 5);
        // Each record is counted under exactly one of the three, so their sum equals the number of
        // records.
        EXPECT_EQ(totals.inserted + totals.updated + totals.rejected, 5);
    }
}

// A broken structure differs from a rejected record: reading can't go on behind it, so the import
// ends there without a question, keeps what was stored before and still returns true.
TEST_F(TableCsv, AMalformedRecordStopsTheImportAndIsAnErrorOfTheResults)
{
    const std::string input = m_dir.File("in.csv");
    const std::string invalid = "File '" + input + "' has invalid structure. ";
    const struct {
        const char* name;
        const char* record;
        int displayErrors;
        std::vector<std::string> boxes;
    } cases[] = {
        // A quote left open takes the rest of the file into its field.
        {"open quote, default options", "\"\\\\Address Space\\Dev1\",\"B,,\r\n", 0, {}},
        {"text after a quote, errors shown",
         "\"\\\\Address Space\\Dev1\",\"B\"x,,\r\n",
         1,
         {"Can't import record from line 3. " + invalid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFresh(std::string("case ") + c.name, true);
        WriteFile(input, kHeader + "\"\\\\Address Space\\Dev1\",\"A\",,\r\n" + c.record +
                             "\"\\\\Address Space\\Dev1\",\"C\",,\r\n");
        GetCsvOptions().m_DisplayErrors = c.displayErrors;
        bool done = false;
        const CCSVInfoList results = Import(203, input, &done);
        EXPECT_TRUE(done);
        // A and the broken record have results; C has none, because it was never reached.
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].status, CSV_STATUS_INSERTED);
        EXPECT_EQ(results[1].recordNumber, 2);
        EXPECT_EQ(results[1].status, CSV_STATUS_REJECTED);
        EXPECT_EQ(results[1].reason, CSV_REASON_ERROR);
        EXPECT_EQ(results[1].errorText, "Can't import record from line 3. " + invalid);
        EXPECT_EQ(results.GetTotals().errors, 1);
        // m_DisplayErrors decides only whether the error is also shown; the result is the same in
        // both cases.
        EXPECT_EQ(Boxes(), c.boxes);
        // Only A is stored.
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name IN ('A', 'B', 'C')"), 1);
    }
}

TEST_F(TableCsv, StartingAddressesOutsideTheRegistersAreRefused)
{
    const std::string input = m_dir.File("in.csv");
    // The values lie on both sides of each limit: 0 and 1 at the lower end, 65536 and 70000 at the
    // upper, with -1 for a negative number.
    WriteFile(input, "\"Item Location\",\"Name\",\"Starting Address\"\r\n"
                     "\"\\\\Address Space\\Dev1\",\"Low\",-1\r\n"
                     "\"\\\\Address Space\\Dev1\",\"None\",0\r\n"
                     "\"\\\\Address Space\\Dev1\",\"First\",1\r\n"
                     "\"\\\\Address Space\\Dev1\",\"Last\",65536\r\n"
                     "\"\\\\Address Space\\Dev1\",\"High\",70000\r\n");
    const CCSVInfoList results = Import(203, input);
    ASSERT_EQ(results.size(), 5u);
    const int status[] = {CSV_STATUS_REJECTED, CSV_STATUS_REJECTED, CSV_STATUS_INSERTED, CSV_STATUS_INSERTED,
                          CSV_STATUS_REJECTED};
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(results[i].itemName);
        EXPECT_EQ(results[i].status, status[i]);
        if (status[i] == CSV_STATUS_REJECTED) {
            // The refusal has to name the range, so a rejection for another reason would not pass.
            EXPECT_NE(results[i].errorText.find("must be between 1 and 65536"), std::string::npos)
                << results[i].errorText;
        }
    }
    // First and Last are added to the fixture's Direct, which makes 3.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItemsRoot"), 3);
}

TEST_F(TableCsv, QuestionsAfterFailedRecords)
{
    const std::string input = m_dir.File("in.csv");
    WriteFile(input, kHeader + "\"\\\\Nowhere\",\"A\",,\r\n"
                               "\"\\\\Nowhere\",\"B\",,\r\n"
                               "\"\\\\Address Space\\Dev1\",\"C\",,\r\n"
                               "\"\\\\Nowhere\",\"D\",,\r\n");
    // The lines of the file, the header being line 1.
    const std::string recordError = "Can't import record from line 2. Location path doesn't exists.";
    const std::string question = "An error occured. Do you want to proceed import ?";
    const struct {
        const char* name;
        // Answers are used one per box in the order shown, so a question needs an OK for the error
        // message before it. In the "yes" case A and B take two answers each and D one, because no
        // record follows D: five boxes and five answers.
        std::deque<int> answers;
        std::vector<std::string> boxes;
        int records; // results kept
        LONGLONG stored;
    } cases[] = {
        // Yes to All: no more messages or questions, the rest imported.
        {"yes to all", {configuiseam::IDOK, configuiseam::IDYESTOALL}, {recordError, question}, 4, 1},
        // Yes asks again at the next failure; none after the last record.
        {"yes",
         {configuiseam::IDOK, configuiseam::IDYES, configuiseam::IDOK, configuiseam::IDYES, configuiseam::IDOK},
         {recordError, question, "Can't import record from line 3. Location path doesn't exists.", question,
          "Can't import record from line 5. Location path doesn't exists."},
         4,
         1},
        {"no", {configuiseam::IDOK, configuiseam::IDNO}, {recordError, question}, 1, 0},
        {"closed", {configuiseam::IDOK, configuiseam::IDCANCEL}, {recordError, question}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFresh(std::string("case ") + c.name, true);
        m_csvUI.captions.clear();
        // Messages and questions appear only with this option on. OpenFresh does not reset the
        // options, so it is set again for each case.
        GetCsvOptions().m_DisplayErrors = 1;
        m_ui.answers = c.answers;
        const CCSVInfoList results = Import(203, input);
        EXPECT_EQ(Boxes(), c.boxes);
        // After No or a closed question the failed record keeps its result, but the records after
        // it have none.
        EXPECT_EQ(int(results.size()), c.records);
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name = 'C'"), c.stored);
        // Yes to All silences the current import and must not change the user's option.
        EXPECT_EQ(GetCsvOptions().m_DisplayErrors, 1);
        ASSERT_FALSE(m_csvUI.captions.empty());
        EXPECT_EQ(m_csvUI.captions[0], "Confirm CSV import proceeding");
        for (const auto& box : m_ui.boxes)
            EXPECT_EQ(box.type, box.text == question ? configuiseam::MB_YESNO | configuiseam::MB_ICONQUESTION
                                                     : configuiseam::MB_OK | configuiseam::MB_ICONSTOP);
        // Answers that were not used would otherwise be taken by the boxes of the next case.
        m_ui.answers.clear();
    }
}

TEST_F(TableCsv, FileErrorsEndTheImportBeforeAnyRecord)
{
    const std::string input = m_dir.File("in.csv");
    // Name and location are the two columns that a file must have. The third case has no header to
    // read, which gives a different message from a header that lacks a column.
    const struct {
        const char* name;
        std::string content;
        std::string box;
    } cases[] = {
        {"no name column", "\"Item Location\",\"Description\"\r\n\"\\\\Address Space\\Dev1\",\"x\"\r\n",
         "Can't import data:\nFile '" + input + "' has invalid structure. "},
        {"no location column", "\"Name\"\r\n\"x\"\r\n",
         "Can't import data:\nFile '" + input + "' has invalid structure. "},
        {"empty file", "", "Can't import data:\nCan't read header data from file '" + input + "'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(input, c.content);
        m_ui.boxes.clear();
        // Starts as true, so the false checked below must have come from Import.
        bool done = true;
        EXPECT_TRUE(Import(203, input, &done).empty());
        EXPECT_FALSE(done);
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
    }
    // An unknown column is ignored.
    WriteFile(input, "\"Item Location\",\"Colour\",\"name\"\r\n\"\\\\Address Space\\Dev1\",\"red\",\"Z\"\r\n");
    // The header "name" in lower case is still taken as the Name column, so the item gets its name
    // Z.
    const CCSVInfoList results = Import(203, input);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, CSV_STATUS_INSERTED);
}

TEST_F(TableCsv, TheInputNamedAsErrorFileIsRefusedAndKept)
{
    const std::string input = m_dir.File("in.csv");
    const std::string bytes = kHeader + "\"\\\\Nowhere\",\"A\",,\r\n\"\\\\Address Space\\Dev1\",\"B\",,\r\n";
    WriteFile(input, bytes);
    // With this option on, failed records are written to the named error file. A is there to fail,
    // so the input would be overwritten while it is being read.
    GetCsvOptions().m_InsertInvalidRecords = 1;
    // The same file by another spelling.
    GetCsvOptions().m_ErrorFileName = m_dir.File("sub/../in.csv");
    // The folder must exist for the path through "sub/.." to lead to the input at all.
    std::filesystem::create_directory(m_dir.File("sub"));
    bool done = true;
    // The refusal comes before the first record: not even A has a result.
    EXPECT_TRUE(Import(203, input, &done).empty());
    EXPECT_FALSE(done);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Can't open error log file: \nThe error log file is the file being "
                                                "imported."});
    EXPECT_EQ(ReadFile(input), bytes);
    // B is a valid record, so its absence shows that nothing was imported.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name = 'B'"), 0);
}

TEST_F(TableCsv, AnErrorFileThatCannotBeOpenedEndsTheImport)
{
    const std::string input = m_dir.File("in.csv");
    WriteFile(input, kHeader + "\"\\\\Nowhere\",\"A\",,\r\n\"\\\\Address Space\\Dev1\",\"B\",,\r\n");
    GetCsvOptions().m_InsertInvalidRecords = 1;
    // The folder "missing" is never created, so opening the error file fails.
    GetCsvOptions().m_ErrorFileName = m_dir.File("missing/errors.csv");
    const CCSVInfoList results = Import(203, input);
    // A has a result here, so the error file is opened for the first failed record and not at the
    // start. Its failure then ends the import, and the valid B is not stored.
    EXPECT_EQ(results.size(), 1u);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Can't open error log file: \nNo such file or directory");
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name = 'B'"), 0);
}

TEST(TableCsvReadOnly, TheImportIsRefusedBeforeAnyDialog)
{
    // Overriding IsReadOnly is enough to reach the refusal; no database is opened in this test.
    struct CReadOnlyDoc final : configdoc::CVelmoraConfiguratorDoc {
        bool IsReadOnly() override { return true; }
    };
    configdbtest::CRecordingUI ui;
    CReadOnlyDoc doc;
    ui.paths.push_back("/nonexistent.csv");
    EXPECT_FALSE(COPCCsvFile(203, doc).Import());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Configuration database is connected in READ ONLY mode.");
    EXPECT_EQ(ui.boxes[0].type, configuiseam::MB_OK | configuiseam::MB_ICONSTOP);
    // The queued path is still there, so no file dialog was shown.
    EXPECT_EQ(ui.paths.size(), 1u);
}

namespace {

// Fails writing the second item as a full disk would.
class CFailingExport final : public COPCCsvFile {
public:
    using COPCCsvFile::COPCCsvFile;

protected:
    bool WriteItem(configdoc::COPCDocument& document, configdb::CTagItem* item) override
    {
        // The first item is really written, so the failure comes with a partly filled file. Error
        // number 28 yields the "No space left on device" that the test expects in the message.
        if (++m_items == 2) throw CFileException(CFileException::diskFull, 28, File().GetFilePath());
        return COPCCsvFile::WriteItem(document, item);
    }

private:
    int m_items = 0;
};

} // namespace

TEST_F(TableCsv, AFailedExportLeavesTheOldFileAndNothingBesideIt)
{
    const std::string path = m_dir.File("items.csv");
    WriteFile(path, "old contents\r\n");
    m_ui.paths.push_back(path);
    EXPECT_FALSE(CFailingExport(203, m_doc).Export());
    // The export must not touch the file under its final name before it has succeeded.
    EXPECT_EQ(ReadFile(path), "old contents\r\n");
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Can't export data:\n" + path + ": No space left on device");
    std::vector<std::string> files;
    // Database files and their companions named ".mdb-" are passed over. The remainder must be the
    // old file alone, so a temporary file under whatever other name would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("")))
        if (entry.path().extension() != ".mdb" && entry.path().string().find(".mdb-") == std::string::npos)
            files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"items.csv"});
}

TEST_F(TableCsv, ACancelledExportKeepsWhatWasWritten)
{
    const std::string path = m_dir.File("items.csv");
    WriteFile(path, "old contents\r\n");
    // Cancel is pressed after the second item was written.
    m_csvUI.cancelAt = 2;
    // A cancel is not a failure here: Export returns true, and the shortened file replaces the old
    // contents, unlike after the disk error above.
    EXPECT_TRUE(Export(203, path));
    const std::string text = ReadFile(path);
    // One header line and two of the three items.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "2 item(s) have been exported into file '" + path + "\".");
}

TEST_F(TableCsv, TheDocumentsCommandsReachTheTransfer)
{
    std::vector<std::string> shown;
    // The callback stands in for the results window and notes the path and the number of results.
    CTableCsvTransfer transfer([&](const CCSVInfoList& results, const std::string& path) {
        shown.push_back(path + " " + std::to_string(results.size()));
    });
    // The document keeps a pointer to this local object, so it is detached below before the test
    // ends.
    m_doc.SetTableCsvTransfer(&transfer);
    const std::string path = m_dir.File("conversions.csv");
    m_ui.paths.push_back(path);
    ASSERT_TRUE(m_doc.IsCsvCommandEnabled(32794));
    m_doc.OnCsvCommand(32794);
    // Each command opens its own file dialog, so the path is queued a second time.
    m_ui.paths.push_back(path);
    m_doc.OnCsvCommand(32803);
    m_doc.SetTableCsvTransfer(nullptr);
    // There is one entry for two commands, because the export has no results to show. The 2 counts
    // the built-in conversion and the fixture's.
    EXPECT_EQ(shown, std::vector<std::string>{path + " 2"});
    EXPECT_NE(ReadFile(path).find("\"\\\\Conversions\",\"Scale \"\"x\"\"\""), std::string::npos);
}

TEST_F(TableCsv, TheDelimiterComesFromTheOptions)
{
    // Type 0 is a tab and type 1 a comma, whatever the text says. Type 2 takes the text, or a
    // comma when it is empty, and the unknown type 7 also gives a comma.
    const struct {
        int type;
        const char* text;
        char delimiter;
    } cases[] = {{0, ";", '\t'}, {1, ";", ','}, {2, ";", ';'}, {2, "", ','}, {7, "|", ','}};
    for (const auto& c : cases) {
        GetCsvOptions().m_DelimiterType = c.type;
        GetCsvOptions().m_Delimiter = c.text;
        // A new object is built for each case after the options are set, so it sees the new
        // values.
        EXPECT_EQ(COPCCsvFile(203, m_doc).GetDelimiter(), c.delimiter) << c.type << " " << c.text;
    }
    // A tab-delimited export reads back.
    GetCsvOptions().m_DelimiterType = 0;
    const std::string path = m_dir.File("tabs.csv");
    ASSERT_TRUE(Export(40503, path));
    // The 23 characters are 15 for the quoted "Item Location", 6 for the quoted "Name" and two
    // tabs.
    EXPECT_EQ(ReadFile(path).substr(0, 23), "\"Item Location\"\t\"Name\"\t");
    // The option is still set to the tab, so the reader splits at the same character as the
    // writer.
    const CCSVInfoList results = Import(40503, path);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].itemName, "Scale \"x\"");
    // Being found as an existing item shows that the name came back with its quotes undoubled.
    EXPECT_EQ(results[1].reason, CSV_REASON_EXISTS);
}
