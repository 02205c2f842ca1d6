/*
 * Exports the tables of a small scripted database as text and checks the bytes, the progress steps
 * and the failure paths. Some tests run the document's export-all command, with the file dialog
 * answered from a queue of paths; others hand one table and a string stream to the per-table
 * exporter, so that partial output can be seen. The fixture rows are written before the document
 * opens the database, and the exporter stays attached to the document until TearDown. The command
 * tests also check that no temporary file remains.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/io/csv/CDatabaseTextExport.h"
#include "configurator/io/csv/tests/CsvTestSupport.h"

using namespace configcsv;
using namespace configdb;
using namespace configuiseam;

namespace {

// Rows whose ID order differs from their order in the tree (Sequence), a
// quote and a comma in a text, an empty text and NULL columns.
constexpr char16_t kExportFixture[] =
    u"INSERT INTO Conversions (ID, ParentID, Name, Sequence, LowEU, HighEU) VALUES (7, 1, 'Scale \"x\"', 1, -0.5, "
    u"1234.25);"
    u"INSERT INTO Devices (ID, ParentID, Name, Sequence, Simulate, IPAddress) VALUES (12, 1, 'Dev1', 1, -1, "
    u"'127.0.0.1');"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (20, 12, NULL, 'F1', 1);"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (21, 12, 20, 'F2', 1);"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, Description) "
    u"VALUES (31, 21, 'First', 1, 7, 'Tank \"A\", left');"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, Description) "
    u"VALUES (30, 21, 'Second', 2, NULL, NULL);"
    u"INSERT INTO Template1FoldersRoot (ID, ParentID, Name, Sequence, Description) VALUES (40, 1, 'Simple', 1, '');";

// A table object over Conversions whose column map leaves ordinals 2, 4 and
// 5 free.
class CGapTable final : public CDataAccessBase {
public:
    explicit CGapTable(const std::string& table)
    {
        // The table name is a parameter so that the same column map can also be pointed at a table
        // that doesn't exist, which is how the database error test gets its failure.
        SetDefinition(DAB_KIND_ITEM, 0, table, "Root", "CGapTable", 0, -1, -1, false, "");
    }
    std::unique_ptr<CDataAccessBase> Clone(const std::string&, const std::string&) const override { return nullptr; }
    std::string GetClassText() const override { return "CGapTable"; }
    HRESULT GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const override
    {
        // Ordinal 6 stands before ordinal 3 here, so the exported column order has to come from
        // the ordinals and not from the places in the map.
        static constexpr CColumnMapEntry kMap[] = {
            {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
            {6, "LowEU", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 310, 5, true, 80, 1},
            {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
        };
        return FillFromMap(kMap, ULONG(std::size(kMap)), count, columns);
    }
};

class DatabaseTextExport : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        configdbtest::RunScript(m_path, kExportFixture);
        OpenDocument(false);
        m_doc.SetDatabaseExporter(&m_exporter);
        m_file = m_dir.File("all.txt");
    }
    // The document holds a plain pointer to m_exporter, a member of this derived fixture that is
    // destroyed before the base's members, so the pointer is cleared first.
    void TearDown() override { m_doc.SetDatabaseExporter(nullptr); }

    // Command 40046 with the file dialog answered by m_file.
    void ExportAll()
    {
        // One path is queued per export. A command run with the queue empty counts as a cancelled
        // dialog, which CancelLeavesNoFile uses.
        m_ui.paths.push_back(m_file);
        m_doc.OnExportAll();
    }
    bool NoTemporaryLeft()
    {
        for (const auto& entry : m_dir.Entries())
            if (entry.find(".exporting") != std::string::npos) return false;
        return true;
    }

    CDatabaseTextExport m_exporter{m_doc};
    std::string m_file;
};

} // namespace

TEST_F(DatabaseTextExport, CommandWritesEachTableOnceAsTheGoldenFile)
{
    ExportAll();
    ASSERT_TRUE(m_ui.boxes.empty() && m_ui.errorDialogs.empty());
    const std::string text = csvtest::ReadFile(m_file);
    csvtest::ExpectGolden("AllTables.txt", text);

    // One block per table that is not a root table, in table-list order.
    std::vector<std::string> expected;
    // The expected names come from the document's own table list, so a new table is expected here
    // without a change to this loop; the golden file still has to be renewed.
    for (CDataAccessBase* table : m_doc.GetTablesDef().GetTableList())
        if (!table->IsClone() && !table->IsReadOnly()) {
            std::string name = "#" + table->GetTableName();
            // The cast keeps a negative char out of toupper, whose behaviour is undefined for it.
            for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
            expected.push_back(name);
        }
    std::vector<std::string> blocks;
    // getline splits at LF and leaves the CR at the end of each line, so the last character is
    // dropped before the names are compared.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("#")) blocks.push_back(line.substr(0, line.size() - 1)); // without the CR
    EXPECT_EQ(blocks, expected);

    // Rows in ID order whatever the tree order; NULL empty, empty text "",
    // quotes doubled. A table without rows keeps its name and header.
    const size_t second = text.find("30,21,\"Second\"");
    const size_t first = text.find("31,21,\"First\"");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(second, first);
    EXPECT_NE(text.find("\"Tank \"\"A\"\", left\""), std::string::npos);
    EXPECT_NE(text.find("\"Scale \"\"x\"\"\""), std::string::npos);
    EXPECT_NE(text.find("40,1,\"Simple\",1,\"\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("#DIGITALALARMDEFINITIONS\r\n\"ID\","), std::string::npos);
    // A name ending in ROOT is not enough to search for, because Template1FoldersRoot is exported
    // too. The start of the header, with its unnamed second column, makes the difference.
    EXPECT_EQ(text.find("ROOT\r\n\"ID\",\"\",\"Name\""), std::string::npos); // no root table
    EXPECT_TRUE(NoTemporaryLeft());
}

TEST_F(DatabaseTextExport, GapInOrdinalsGivesAnEmptyNamedColumn)
{
    CGapTable table("Conversions");
    std::ostringstream out;
    CExportCEDataSource(table, m_doc).ExportTable(out, "all.txt", Session(), nullptr);
    // Ordinals 1, 3 and 6 are filled, so the header has six names, three of them "". In the rows
    // the free ordinals are bare empty fields, as in 7,,"Scale ""x""",,,-0.5. Row 1 is not in the
    // fixture script; the database holds it already.
    EXPECT_EQ(out.str(), "#CONVERSIONS\r\n\"ID\",\"\",\"Name\",\"\",\"\",\"LowEU\"\r\n"
                         "1,,\"None (to/from float)\",,,0\r\n"
                         "7,,\"Scale \"\"x\"\"\",,,-0.5\r\n");
    // The table was handed over closed, and ExportTable must return it closed.
    EXPECT_FALSE(table.IsOpen());
}

TEST_F(DatabaseTextExport, ProgressStepsOncePerRowNamingRowAndTable)
{
    CDataAccessBase* conversions = nullptr;
    for (CDataAccessBase* table : m_doc.GetTablesDef().GetTableList())
        if (table->GetOwnName() == "Conversions") conversions = table;
    ASSERT_NE(conversions, nullptr);
    configdbtest::CRecordingProgress progress;
    m_doc.GetProgressParams(4, progress, 2);
    std::ostringstream out;
    CExportCEDataSource(*conversions, m_doc).ExportTable(out, "all.txt", Session(), &progress);
    // Conversions holds two rows, so there are two texts and a final position of 2. The quotes in
    // the row name are not doubled here, unlike in the file.
    EXPECT_EQ(progress.lines, (std::vector<std::string>{"From: 'None (to/from float) (Conversions)'\nTo: 'all.txt'",
                                                        "From: 'Scale \"x\" (Conversions)'\nTo: 'all.txt'"}));
    EXPECT_EQ(progress.position, 2);
}

TEST_F(DatabaseTextExport, DatabaseErrorNamesTheTableAndKeepsTheOldFile)
{
    CGapTable missing("NoSuchTable");
    std::ostringstream out;
    try {
        CExportCEDataSource(missing, m_doc).ExportTable(out, "all.txt", Session(), nullptr);
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "no exception";
    } catch (const COLEDBException& e) {
        // The message naming the table is the last of the ids but opens the full text, ahead of
        // the cause.
        EXPECT_EQ(e.GetMessageIds().back(), 50374u);
        EXPECT_EQ(e.GetFullText(false).find("Can't export data from table 'NoSuchTable'.\n"), 0u)
            << e.GetFullText(false);
    }
    // Name and header come from the column map and are already in the stream when reading the
    // table fails, so a failed export leaves a partial block behind.
    EXPECT_EQ(out.str(), "#NOSUCHTABLE\r\n\"ID\",\"\",\"Name\",\"\",\"\",\"LowEU\"\r\n");

    // Through the command: a table dropped under the open document fails
    // after earlier tables were written; the file chosen keeps its bytes.
    csvtest::WriteFile(m_file, "kept");
    ASSERT_EQ(Session().Execute(u"DROP TABLE DataItems"), S_OK);
    ExportAll();
    EXPECT_EQ(csvtest::ReadFile(m_file), "kept");
    // A database error goes to the error dialog, whereas the exporter's file error in the last
    // test is shown as a message box.
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    EXPECT_NE(m_ui.errorDialogs[0].message.find("Can't export data from table 'DataItems'."), std::string::npos)
        << m_ui.errorDialogs[0].message;
    EXPECT_TRUE(NoTemporaryLeft());
}

TEST_F(DatabaseTextExport, CancelLeavesNoFile)
{
    m_ui.cancelProgressAt = 2;
    ExportAll();
    // No file existed before, so its absence shows that the part written up to the cancel was not
    // put in place.
    EXPECT_FALSE(std::filesystem::exists(m_file));
    EXPECT_TRUE(NoTemporaryLeft());
    EXPECT_TRUE(m_ui.boxes.empty());

    m_ui.cancelProgressAt = 0; // the file dialog cancelled: nothing written
    m_doc.OnExportAll();
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST_F(DatabaseTextExport, FileErrorOfTheExporterIsShownAndKeepsTheOldFile)
{
    struct CFailingExporter final : configdoc::IDatabaseExporter {
        bool ChooseFile(std::string&) override { return true; }
        void ExportTable(CDataAccessBase&, db::CSession&, std::ostream&, IProgressDialog&) override
        {
            throw CCsvFileException(CCsvFileException::badValue, "all.txt");
        }
    } failing;
    // The local exporter takes the place of the fixture's for the rest of this test; TearDown
    // clears whichever is set.
    m_doc.SetDatabaseExporter(&failing);
    csvtest::WriteFile(m_file, "kept");
    m_ui.paths.push_back(m_file);
    m_doc.OnExportAll();
    EXPECT_EQ(csvtest::ReadFile(m_file), "kept");
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text,
              "Can't export data:\n" + CCsvFileException(CCsvFileException::badValue, "all.txt").GetErrorMessage());
    EXPECT_TRUE(NoTemporaryLeft());
}
