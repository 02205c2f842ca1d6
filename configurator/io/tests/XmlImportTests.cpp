/*
 * Runs the XML import command against temporary databases and checks what it leaves behind: rows,
 * references, change sequences, questions and progress lines. A test prepares a database by SQL
 * script, opens it in the document, and hands XML text or a file to the fixture, which queues the
 * path for the file dialog and sends the command. CImportUI sits in front of the recording
 * interface, so message boxes and error dialogs end up in m_ui, while progress lines and
 * yes-to-all questions end up in m_import. The helpers then read the result either through the
 * document tree or by direct SQL. Both records keep growing from one import to the next until a
 * test clears them.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>

#include "XmlTestSupport.h"
#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/io/CXmlCommands.h"
#include "configurator/io/CXmlExport.h"
#include "configurator/io/CXmlImport.h"
#include "configurator/io/XmlColumns.h"
#include "configurator/io/XmlValueText.h"
#include "platform/win/WinString.h"

using namespace configio;
using configiotest::FixedClock;

namespace {

// Devices with nested folders, data items referring to conversions, alarm
// definitions and a parameter set, a text with quotes and NULL descriptions.
constexpr char16_t kFixture[] =
    u"INSERT INTO Conversions (ID, ParentID, Name, Sequence, LowEU, HighEU) VALUES (7, 1, 'Scale', 1, -0.5, 1234.25);"
    u"INSERT INTO DeviceParameters (ID, ParentID, Name, Sequence, ReadCoilStatus_MaxCoils, WordSwap) "
    u"VALUES (5, 1, 'Custom \"big\"', 1, 800, -1);"
    u"INSERT INTO LimitAlarmDefinitions (ID, ParentID, Name, Sequence, HiValue) VALUES (3, 1, 'Limits', 1, 75.5);"
    u"INSERT INTO DigitalAlarmDefinitions (ID, ParentID, Name, Sequence) VALUES (4, 1, 'Digital', 1);"
    u"INSERT INTO Devices (ID, ParentID, Name, Sequence, Simulate, IPAddress, Parameters) "
    u"VALUES (12, 1, 'Dev1', 1, -1, '127.0.0.1', 5);"
    u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (13, 1, 'Dev2', 2);"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (20, 12, NULL, 'F1', 1);"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence, LoopNumber) VALUES (21, 12, 20, 'F2', 2, "
    u"4);"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (22, 12, 21, 'F3', 3);"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, LimitAlarmDefinition, Description) "
    u"VALUES (30, 20, 'Level', 1, 7, 3, 'Tank \"A\" <1> & ''x''');"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, DigitalAlarmDefinition, Description) "
    u"VALUES (31, 22, 'Deep', 2, 1, 4, NULL);"
    u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Conversion, Description) VALUES (32, 12, 'Direct', 1, "
    u"7, NULL);"
    u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Conversion) VALUES (33, 13, 'Other', 2, 1);";

// A progress dialog whose lines go to a list the test keeps.
class CLinesProgress final : public configuiseam::IProgressDialog {
public:
    // Only a reference is kept, because the importer owns the dialog and may destroy it before the
    // test reads the lines. The list must therefore outlive the dialog.
    explicit CLinesProgress(std::vector<std::string>& lines) : m_lines(lines) {}
    void SetParams(const configuiseam::PROGRESS_DLG_PARAMS& params) override { m_params = params; }
    const configuiseam::PROGRESS_DLG_PARAMS& GetParams() const override { return m_params; }
    void Step(LONG, const std::string& text) override { m_lines.push_back(text); }
    void Finish() override {}

private:
    std::vector<std::string>& m_lines;
    configuiseam::PROGRESS_DLG_PARAMS m_params;
};

// Records the progress lines and the yes-to-all questions (answered from a
// script, then Yes); the rest goes to the recording interface below it.
class CImportUI final : public configuiseam::IConfigUI {
public:
    // SetConfigUI hands back the interface that was active, and the destructor puts it back. These
    // objects must be destroyed in the reverse order of their creation, or the restored pointer
    // would be the wrong one.
    CImportUI() { m_inner = configuiseam::SetConfigUI(this); }
    ~CImportUI() override { configuiseam::SetConfigUI(m_inner); }
    int MessageBox(const std::string& text, UINT type) override { return m_inner->MessageBox(text, type); }
    bool OpenFileDialog(std::string& path, const std::vector<configuiseam::CFileDialogFilter>& f) override
    {
        return m_inner->OpenFileDialog(path, f);
    }
    bool SaveFileDialog(std::string& path, const std::string& title, const std::string& ext,
                        const std::vector<configuiseam::CFileDialogFilter>& f) override
    {
        return m_inner->SaveFileDialog(path, title, ext, f);
    }
    bool ConfirmUpgrade(const std::string& question) override { return m_inner->ConfirmUpgrade(question); }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool Progress(size_t, size_t, const std::string&) override { return true; }
    void ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records) override
    {
        m_inner->ShowErrors(message, records);
    }
    std::unique_ptr<configuiseam::IProgressDialog> CreateProgressDialog() override
    {
        return std::make_unique<CLinesProgress>(lines);
    }
    // The caption and the text are joined with a bar, so one string comparison covers both.
    // Running out of scripted answers gives Yes instead of a failure, so a test that scripts too
    // few still finishes and shows the surplus in the number of questions.
    int AskYesToAll(const std::string& caption, const std::string& text) override
    {
        questions.push_back(caption + "|" + text);
        if (answers.empty()) return configuiseam::IDYES;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The last walk the progress showed.
    int Walks() const
    {
        // Takes the highest number rather than the last line, and gives 0 when no line starts with
        // "Pass #". Skipping six characters leaves the digits, and atoi stops at the line break:
        // "Pass #2\nElement 'Scale'" counts as 2. Lines of an earlier import count too, so clear
        // the list before comparing.
        int walks = 0;
        for (const std::string& line : lines)
            if (line.rfind("Pass #", 0) == 0) walks = std::max(walks, std::atoi(line.c_str() + 6));
        return walks;
    }

    std::vector<std::string> lines;
    std::vector<std::string> questions;
    // Taken from the front, one for each question. A leftover answer would be used by the next
    // import, which is why the table-driven test assigns the whole queue again for each case.
    std::deque<int> answers;

private:
    // Not owned; it is the interface that was active before this one and has to stay alive as long
    // as this object forwards to it.
    configuiseam::IConfigUI* m_inner = nullptr;
};

class XmlImport : public configdoctest::DocumentTest {
protected:
    // Writes text to a file and runs the import command on it.
    void ImportText(const std::string& text, const CXmlImportOptions& options = {})
    {
        // The same file name serves every call, so the old content is truncated. The stream is a
        // temporary and closes at the end of its statement, which puts the whole text on disk
        // before the import opens the file.
        const std::string path = m_dir.File("import.xml");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ImportFile(path, options);
    }
    // The path has to be queued before the command runs, because the file dialog takes it from
    // there. The options are assigned on each call, so leaving them out brings back the defaults
    // instead of keeping those of the previous import. A true result only says that the command
    // was handled: a file that fails validation gives true as well, with nothing stored.
    void ImportFile(const std::string& path, const CXmlImportOptions& options = {})
    {
        m_ui.paths.push_back(path);
        m_commands.GetImportOptions() = options;
        ASSERT_TRUE(m_commands.OnCommand(ID_XML_IMPORT));
    }
    // The fixed clock keeps the time of the run out of the text. The check is an EXPECT because an
    // ASSERT can't return from a function that yields a value.
    std::string Export()
    {
        xml::CXmlDocument out;
        EXPECT_TRUE(CXmlExport(m_doc, CXmlStamp::Make(FixedClock())).Build(out));
        return out.GetXml();
    }
    void Open(const std::string& path) { ASSERT_TRUE(m_doc.OnOpenDocument(path)) << m_doc.GetLastErrorText(); }

    // One line per item: its path, table and every column the file carries,
    // references as the path of the row they name.
    // Sorted: rows created in a later walk come later in the tree.
    std::vector<std::string> Dump()
    {
        std::vector<configdb::CTagItem*> items;
        Collect(m_doc.GetRootLevel(), items);
        std::map<std::pair<std::string, LONG>, std::string> paths;
        for (configdb::CTagItem* item : items)
            paths[{item->GetTable()->GetTableName(), m_doc.GetItemKey(item)}] = PathOf(item);
        std::vector<std::string> lines;
        for (configdb::CTagItem* item : items) {
            std::string line = PathOf(item) + " " + item->GetTable()->GetTableName();
            ULONG count = 0;
            const configdb::DAB_COLUMN_INFO* columns = item->GetTable()->GetColumnsInfo(&count);
            for (ULONG i = 0; i < count; ++i) {
                // Keys are left out because an import into another database hands out its own;
                // with them, two equal trees would give different dumps.
                if (!IsExportedColumn(columns[i]) || columns[i].role == configdb::DAB_ROLE_ID) continue;
                CComVariant value;
                m_doc.GetItemValue(value, item, int(i), true);
                std::string text = XmlValueText(value).value_or("NULL");
                // A reference is printed as the path it leads to, which makes it comparable
                // between databases. For the Level item, Conversion 7 becomes "->" and the path of
                // Scale, whatever key Scale has in the other database. A key without a collected
                // item prints as "missing 7", so a dangling reference shows up in the comparison.
                if (columns[i].role == configdb::DAB_ROLE_REFERENCE && text != "NULL") {
                    CComVariant key(value);
                    key.ChangeType(VT_I4);
                    auto found = paths.find({columns[i].refTable, key.lVal});
                    text = found == paths.end() ? "missing " + text : "->" + found->second;
                }
                line += " " + columns[i].name + "=" + text;
            }
            lines.push_back(line);
        }
        // Sorting removes the order of creation from the comparison, so what is compared is the
        // set of rows and their values.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Walks depth first, sublevels before plain items, and leaves out the root itself. The items
    // stay owned by the document, so the pointers are good only while it keeps that tree.
    void Collect(configdb::CTagItem* item, std::vector<configdb::CTagItem*>& out)
    {
        if (item != m_doc.GetRootLevel()) out.push_back(item);
        configdb::CTagLevel* level = item->AsLevel();
        // Children have to be loaded before GetLevels and GetItems are read. An item that is not a
        // level ends the recursion here, and so does a level that can't load, which then appears
        // without children.
        if (level == nullptr || !m_doc.LoadLevelChildren(level)) return;
        for (const auto& child : level->GetLevels()) Collect(child.get(), out);
        for (const auto& child : level->GetItems()) Collect(child.get(), out);
    }
    std::string PathOf(configdb::CTagItem* item)
    {
        std::string path;
        m_doc.GetItemPath(path, item);
        return path;
    }
    // Sum of every tree table's change sequences: it moves with any write.
    LONGLONG SequenceSum()
    {
        LONGLONG sum = 0;
        // Tables without a sequence column are passed over because the query names that column.
        // IFNULL turns the sum of an empty table into 0.
        for (const configdb::CDataAccessBase* table : m_doc.GetTablesDef().GetTableList())
            if (!table->IsClone() && table->GetSequenceColumn())
                sum += dbtest::QueryInteger(
                    Session(), win::Utf8ToUtf16("SELECT IFNULL(SUM(Sequence), 0) FROM " + table->GetTableName()));
        return sum;
    }
    // Tables whose rows reach a change sequence their "$" value does not
    // cover: the running server would miss them.
    std::vector<std::string> UncoveredTables()
    {
        std::vector<std::string> tables;
        for (const configdb::CDataAccessBase* table : m_doc.GetTablesDef().GetTableList()) {
            if (table->IsClone() || table->GetKind() == configdb::DAB_KIND_ROOT || !table->GetSequenceColumn())
                continue;
            const LONGLONG highest = dbtest::QueryInteger(
                Session(), win::Utf8ToUtf16("SELECT IFNULL(MAX(Sequence), 0) FROM " + table->GetTableName()));
            // The "$" value has to be above the highest sequence in the table. With rows up to 3,
            // a value of 4 passes and a value of 3 is reported. A table whose highest sequence is
            // 0, such as an empty one, is not reported.
            if (highest > 0 && Sequence(win::Utf8ToUtf16(table->GetSequenceName()).c_str()) <= highest)
                tables.push_back(table->GetTableName());
        }
        return tables;
    }
    LONGLONG Query(const char16_t* sql) { return dbtest::QueryInteger(Session(), sql); }
    // Gives the first column of the first row. No row and an SQL NULL both come out as "NULL", so
    // where the difference matters another check has to prove that the row exists.
    std::string Text(const char16_t* sql)
    {
        auto rows = dbtest::Query(Session(), sql);
        return rows.empty() || rows[0][0].IsNull() ? "NULL" : win::Utf16ToUtf8(rows[0][0].GetText());
    }
    // Compares the complete text of a box, and looks through every box recorded since the list was
    // last cleared.
    bool Said(const std::string& text)
    {
        return std::any_of(m_ui.boxes.begin(), m_ui.boxes.end(), [&](const auto& b) { return b.text == text; });
    }

    // Declared in the derived class, so it is built after the base class members and destroyed
    // before them. That order places it in front of the recording interface and takes it away
    // while that interface still exists.
    CImportUI m_import;
    CXmlCommands m_commands{m_doc, FixedClock()};
};

// A std::string and not a literal, so the tests can append with +. It leaves the Configuration
// element open, and each file text has to close it.
const std::string kHead = "<?xml version=\"1.0\"?><Configuration><info/>";

} // namespace

// Goes both ways: database A is exported and imported into an empty template B, then B is exported
// and imported into A, where every row already exists. The first half shows that nothing is lost,
// the second that matching rows are found again and left alone.
TEST_F(XmlImport, RoundTripKeepsEveryRowAndASecondImportChangesNothing)
{
    configdbtest::RunScript(m_path, kFixture);
    OpenDocument(false);
    // Taken before anything is imported; both later dumps are compared with this one.
    const std::vector<std::string> before = Dump();
    const std::string fileA = m_dir.File("a.xml");
    std::ofstream(fileA, std::ios::binary) << Export();

    const std::string pathB = m_dir.File("b.mdb");
    configdbtest::WriteTemplate(pathB);
    Open(pathB);
    ImportFile(fileA);
    EXPECT_TRUE(Said("XML file has been imported."));
    EXPECT_FALSE(m_commands.WasCancelled());
    EXPECT_EQ(m_import.questions, std::vector<std::string>{});
    // The message after << is evaluated only when the check fails, so the first element is not
    // touched while the list is empty.
    EXPECT_EQ(m_ui.errorDialogs.size(), 0u) << m_ui.errorDialogs[0].message;
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(UncoveredTables(), std::vector<std::string>{});
    EXPECT_EQ(Text(u"SELECT Description FROM DataItems WHERE Name = 'Level'"), "Tank \"A\" <1> & 'x'");
    // Text would also give "NULL" for a missing row, but the dump comparison above has already
    // shown that Deep exists. What this adds is that a NULL description does not come back as an
    // empty string.
    EXPECT_EQ(Text(u"SELECT Description FROM DataItems WHERE Name = 'Deep'"), "NULL");

    const std::string fileB = m_dir.File("b.xml");
    std::ofstream(fileB, std::ios::binary) << Export();
    Open(m_path);
    // Has to be read after A is open again, since the queries go to the database of the current
    // session. An equal sum afterwards shows that rows with unchanged values were not written at
    // all.
    const LONGLONG sequences = SequenceSum();
    ImportFile(fileB);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(SequenceSum(), sequences);
    // Two data items and three folders, as in the fixture. A second import that failed to match
    // them would have added duplicates.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM DataItems") + Query(u"SELECT COUNT(*) FROM Folders"), 5);
}

// An item whose reference has no row yet is put off, and the importer walks the file again. The
// cases share one database and run in order, so each must use names that the earlier ones did not
// create.
TEST_F(XmlImport, WalksRepeatWhileReferencesAreOpen)
{
    configdbtest::RunScript(m_path,
                            u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (12, 1, 'Dev1', 1);"
                            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Description) "
                            u"VALUES (32, 12, 'Direct', 1, 'old');"
                            u"INSERT INTO Conversions (ID, ParentID, Name, Sequence) VALUES (7, 1, 'Scale', 1);");
    OpenDocument(false);
    // The conversion stands after the data item that names it; a
    // conversion misplaced under the address space never gets a row.
    const std::string forward =
        kHead + "<AddressSpaceRoot>Address Space<Devices>Dev1<DataItemsRoot DataItemsRoot_Name=\"New\" "
                "DataItemsRoot_Conversion=\"Conversions_70\">New</DataItemsRoot></Devices></AddressSpaceRoot>"
                "<ConversionsRoot>Conversions<Conversions Conversions_ID=\"Conversions_70\" Conversions_Name=\"Later\">"
                "Later</Conversions></ConversionsRoot></Configuration>";
    // With no reference left open after the first walk, a second one must not happen.
    const std::string none = kHead +
                             "<AddressSpaceRoot>Address Space<Devices>Dev1<DataItemsRoot DataItemsRoot_Name=\"Plain\">"
                             "Plain</DataItemsRoot></Devices></AddressSpaceRoot></Configuration>";
    const std::string lost =
        kHead + "<AddressSpaceRoot>Address Space<Conversions Conversions_ID=\"Conversions_9\">Lost</Conversions>"
                "<Devices>Dev1<DataItemsRoot DataItemsRoot_Name=\"Orphan\" DataItemsRoot_Conversion=\"Conversions_9\">"
                "Orphan</DataItemsRoot></Devices></AddressSpaceRoot></Configuration>";
    // An existing item naming a later conversion and one that never comes.
    const std::string partly =
        kHead + "<AddressSpaceRoot>Address Space<Conversions Conversions_ID=\"Conversions_9\">Lost</Conversions>"
                "<Devices>Dev1<DataItemsRoot DataItemsRoot_Name=\"Direct\" DataItemsRoot_Description=\"new\" "
                "DataItemsRoot_Conversion=\"Conversions_70\" DataItemsRoot_LimitAlarmDefinition=\"Conversions_9\">"
                "Direct</DataItemsRoot></Devices></AddressSpaceRoot><ConversionsRoot>Conversions<Conversions "
                "Conversions_ID=\"Conversions_70\">Scale</Conversions></ConversionsRoot></Configuration>";
    // The text member refers to the strings above instead of copying them, so they have to stay
    // alive for the whole loop. The last case shows that a label such as Conversions_70 has a
    // meaning only within the file: its element matches the existing Scale by name, so the stored
    // reference is 7. With creation off the walks end at 2, although Conversions_9 is still open.
    const struct {
        const char* name;
        const std::string& text;
        bool createNew;
        int walks;
        const char16_t* check;
        LONGLONG expected;
    } cases[] = {
        {"forward reference", forward, true, 2,
         u"SELECT COUNT(*) FROM DataItemsRoot d JOIN Conversions c ON c.ID = d.Conversion "
         u"WHERE d.Name = 'New' AND c.Name = 'Later'",
         1},
        {"no forward reference", none, true, 1, u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name = 'Plain'", 1},
        {"unresolvable reference", lost, true, CXmlImport::kMaxWalks,
         u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name = 'Orphan'", 0},
        {"create off, partly resolved", partly, false, 2,
         u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name = 'Direct' AND Description = 'new' AND Conversion = 7 "
         u"AND LimitAlarmDefinition IS NULL",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Walks takes the maximum over the list, so the lines of the previous case could hide a
        // smaller number.
        m_import.lines.clear();
        ImportText(c.text, {c.createNew, true});
        EXPECT_EQ(m_import.Walks(), c.walks);
        EXPECT_EQ(m_commands.GetImportWalks(), c.walks);
        EXPECT_EQ(Query(c.check), c.expected);
        // The walk begins with an element that has no text of its own, which leaves the quotes
        // empty.
        EXPECT_EQ(m_import.lines.front(), "Pass #1\nElement ''");
    }
    // Each element was a step with its text, the bar restarting at each walk.
    EXPECT_NE(std::find(m_import.lines.begin(), m_import.lines.end(), "Pass #2\nElement 'Scale'"),
              m_import.lines.end());
    // Checked once after the loop, so it covers every case that carries the misplaced conversion.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Conversions WHERE Name = 'Lost'"), 0);
}

// One file is imported into an equal starting database under different options and answers. It
// mixes rows to update, rows to create, two rows the database refuses and a reference to a later
// conversion, so each setting leaves its own pattern of results.
TEST_F(XmlImport, OptionsAndAnswersDecideWhatIsStored)
{
    // Too long for the Description column, so creating Bad1 or Bad2 ends in a database error and a
    // question.
    const std::string tooLong(60, 'x');
    // The order of the elements matters. Direct stands before the refused rows, After and NewDev
    // behind them and the conversion last, so the results show how far an import got before it was
    // cancelled. Added names the later conversion and so forces a second walk.
    const std::string file =
        kHead +
        "<AddressSpaceRoot AddressSpaceRoot_Name=\"Renamed\">Address Space"
        "<Devices Devices_Name=\"Dev1\" Devices_IPAddress=\"10.0.0.1\">Dev1"
        "<DataItemsRoot DataItemsRoot_Name=\"Direct\" DataItemsRoot_Description=\"new\">Direct</DataItemsRoot>"
        "<DataItemsRoot DataItemsRoot_Name=\"Added\" DataItemsRoot_Conversion=\"Conversions_7\">Added</DataItemsRoot>"
        "<DataItemsRoot DataItemsRoot_Name=\"Bad1\" DataItemsRoot_Description=\"" +
        tooLong +
        "\">Bad1</DataItemsRoot>"
        "<DataItemsRoot DataItemsRoot_Name=\"Bad2\" DataItemsRoot_Description=\"" +
        tooLong +
        "\">Bad2</DataItemsRoot>"
        "<DataItemsRoot DataItemsRoot_Name=\"After\">After</DataItemsRoot></Devices>"
        "<Devices Devices_Name=\"NewDev\">NewDev<DataItemsRoot DataItemsRoot_Name=\"Child\">Child</DataItemsRoot>"
        "</Devices></AddressSpaceRoot><ConversionsRoot>Conversions<Conversions Conversions_ID=\"Conversions_7\" "
        "Conversions_LowEU=\"5\">Scale</Conversions></ConversionsRoot></Configuration>";
    constexpr int Yes = configuiseam::IDYES, All = configuiseam::IDYESTOALL, No = configuiseam::IDNO;
    // Yes lets the import go on but asks again: Bad1 and Bad2 fail in both walks, which makes four
    // questions and four errors. Yes to All leaves one of each. With creation off the refused rows
    // are not tried, so nothing is asked. No stops at Bad1, and what was written before it stays:
    // Direct and the device are already updated, while LowEU keeps -0.5 because the conversion
    // comes later. With updates off, Added still finds Scale, since an existing row serves as a
    // target even when it is not changed.
    const struct {
        const char* name;
        CXmlImportOptions options;
        std::deque<int> answers;
        // Description of Direct, the device's address, the conversion's LowEU.
        const char* direct;
        const char* address;
        const char* lowEU;
        const char* added; // the name of Added's conversion, "-" when not created
        int created;       // of After, NewDev and Child
        size_t questions;
        size_t errors; // database errors shown
        bool imported;
    } cases[] = {
        {"everything, Yes to All", {true, true}, {All}, "new", "10.0.0.1", "5.0", "Scale", 3, 1, 1, true},
        {"Yes each time", {true, true}, {Yes, Yes, Yes, Yes}, "new", "10.0.0.1", "5.0", "Scale", 3, 4, 4, true},
        {"create off", {false, true}, {}, "new", "10.0.0.1", "5.0", "-", 0, 0, 0, true},
        {"update off", {true, false}, {All}, "old", "127.0.0.1", "-0.5", "Scale", 3, 1, 1, true},
        {"No cancels", {true, true}, {No}, "new", "10.0.0.1", "-0.5", "-", 0, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the array is the index of the case, so each one gets its
        // own file, from case0.mdb to case4.mdb, and sees no rows of another.
        const std::string path = m_dir.File("case" + std::to_string(&c - cases) + ".mdb");
        configdbtest::WriteTemplate(path);
        configdbtest::RunScript(
            path,
            u"INSERT INTO Conversions (ID, ParentID, Name, Sequence, LowEU) VALUES (7, 1, 'Scale', 1, -0.5);"
            u"INSERT INTO Devices (ID, ParentID, Name, Sequence, IPAddress) VALUES (12, 1, 'Dev1', 1, '127.0.0.1');"
            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Description) "
            u"VALUES (32, 12, 'Direct', 1, 'old');");
        Open(path);
        // The interfaces live as long as the test, not the case, so their records have to be
        // emptied before the counts below can be exact.
        m_ui.boxes.clear();
        m_ui.errorDialogs.clear();
        m_import.questions.clear();
        m_import.answers = c.answers;
        ImportText(file, c.options);
        EXPECT_EQ(Text(u"SELECT Description FROM DataItemsRoot WHERE Name = 'Direct'"), c.direct);
        EXPECT_EQ(Text(u"SELECT IPAddress FROM Devices WHERE Name = 'Dev1'"), c.address);
        // The cast fixes how the number is written: a stored 5 reads as "5.0".
        EXPECT_EQ(Text(u"SELECT CAST(LowEU AS TEXT) FROM Conversions WHERE ID = 7"), c.lowEU);
        // The inner query gives NULL when Added is missing and also when it has no matching
        // conversion; both become "-".
        EXPECT_EQ(Text(u"SELECT IFNULL((SELECT c.Name FROM DataItemsRoot d JOIN Conversions c ON c.ID = d.Conversion "
                       u"WHERE d.Name = 'Added'), '-')"),
                  c.added);
        // After and Child are data items and NewDev is a device, so the names of two tables are
        // joined before counting. The full number is 3.
        EXPECT_EQ(Query(u"SELECT COUNT(*) FROM (SELECT Name FROM DataItemsRoot WHERE Name IN ('After', 'Child') "
                        u"UNION ALL SELECT Name FROM Devices WHERE Name = 'NewDev')"),
                  c.created);
        EXPECT_EQ(Query(u"SELECT COUNT(*) FROM DataItemsRoot WHERE Name LIKE 'Bad%'"), 0);
        EXPECT_EQ(m_import.questions.size(), c.questions);
        if (!m_import.questions.empty()) {
            EXPECT_EQ(m_import.questions[0], "Import XML File|An error occured. Do you want to proceed import ?");
        }
        // An error may appear as a dialog or as a box, so both are counted, and the box that
        // reports success is taken off. With one error and a finished import that is 2 - 1 = 1;
        // after a cancel nothing is subtracted.
        EXPECT_EQ(m_ui.errorDialogs.size() + m_ui.boxes.size() - c.imported, c.errors);
        EXPECT_EQ(Said("XML file has been imported."), c.imported);
        EXPECT_EQ(m_commands.WasCancelled(), !c.imported);
        // The root row is never updated.
        EXPECT_EQ(Text(u"SELECT Name FROM AddressSpaceRoot"), "%RESOURCE_ID%=40508");
    }
}

// The outer folder contains only another element and the inner one is empty, so neither has a text
// to be named by and the name attribute has to serve.
TEST_F(XmlImport, AnElementWithoutTextIsCreatedAndNamedFromItsAttribute)
{
    configdbtest::RunScript(m_path, u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (12, 1, 'Dev1', 1);");
    OpenDocument(false);
    ImportText(kHead + "<AddressSpaceRoot>Address Space<Devices>Dev1<Folders Folders_Name=\"Named\">"
                       "<Folders Folders_Name=\"Inner\"/></Folders></Devices></AddressSpaceRoot></Configuration>");
    // The inner folder needs the key of the outer one, and a single walk is enough because a
    // parent is created before its children.
    EXPECT_EQ(m_import.Walks(), 1);
    // Folders at any depth carry the device in ParentID, and RecursiveParentID names the enclosing
    // folder. Both therefore have 12 as parent, and only the second column tells them apart.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Folders o JOIN Folders i ON i.RecursiveParentID = o.ID "
                    u"WHERE o.Name = 'Named' AND i.Name = 'Inner' AND o.ParentID = 12 AND i.ParentID = 12"),
              1);
}

// The existing rows are found by their place and name in the file, and the stored key, parent and
// sequence win over the attributes. An ID attribute serves only as a label for references within
// the file.
TEST_F(XmlImport, KeysParentsAndSequencesInTheFileAreIgnored)
{
    configdbtest::RunScript(m_path,
                            u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (12, 1, 'Dev1', 1);"
                            u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (13, 1, 'Dev2', 2);"
                            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Description) "
                            u"VALUES (32, 12, 'Direct', 1, 'old');"
                            u"INSERT INTO Conversions (ID, ParentID, Name, Sequence) VALUES (7, 1, 'Scale', 1);");
    OpenDocument(false);
    ImportText(kHead + "<AddressSpaceRoot>Address Space<Devices>Dev1<DataItemsRoot DataItemsRoot_ID=\"999\" "
                       "DataItemsRoot_ParentID=\"13\" DataItemsRoot_Sequence=\"777\" DataItemsRoot_Description=\"new\">"
                       "Direct</DataItemsRoot></Devices></AddressSpaceRoot><ConversionsRoot>Conversions<Conversions "
                       "Conversions_ID=\"Conversions_7\" Conversions_Sequence=\"777\" Conversions_ParentID=\"5\" "
                       "Conversions_LowEU=\"3\">Scale</Conversions></ConversionsRoot></Configuration>");
    EXPECT_TRUE(Said("XML file has been imported."));
    // The sequence must differ from 1, because the changed description is a write that has to move
    // it, and from 777, because the new value may not come from the file.
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM DataItemsRoot WHERE ID = 32 AND ParentID = 12 AND Description = 'new' "
                    u"AND Sequence NOT IN (1, 777)"),
              1);
    EXPECT_EQ(
        Query(u"SELECT COUNT(*) FROM Conversions WHERE ID = 7 AND ParentID = 1 AND LowEU = 3 AND Sequence <> 777"), 1);
    EXPECT_EQ(UncoveredTables(), std::vector<std::string>{});
}

// The port is not a number, so the file is refused as a whole before the first walk, which is why
// there is not even a progress line. The command is enabled beforehand, so the refusal comes from
// the file and not from the state of the document.
TEST_F(XmlImport, AFileThatFailsValidationImportsNothing)
{
    OpenDocument(false);
    EXPECT_TRUE(m_commands.IsCommandEnabled(ID_XML_IMPORT));
    ImportText(kHead + "<AddressSpaceRoot>Address Space<Devices Devices_TCPPort=\"abc\">Dev1</Devices>"
                       "</AddressSpaceRoot></Configuration>");
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    // Only the first line is compared, since the details of the validation error follow after the
    // line break.
    EXPECT_EQ(m_ui.boxes[0].text.substr(0, m_ui.boxes[0].text.find('\n')), "The specified XML file is not valid.");
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM Devices"), 0);
    EXPECT_TRUE(m_import.lines.empty());
}

// Uses no fixture, because the commands have to be tried before any database is open. The
// overridden IsReadOnly allows the mode to be switched on an open document.
TEST(XmlImportCommand, DisabledWithoutDatabaseAndRefusedReadOnly)
{
    struct CReadOnlyDoc final : configdoc::CVelmoraConfiguratorDoc {
        bool IsReadOnly() override { return readOnly; }
        bool readOnly = false;
    };
    test::CTestStateDir state;
    configdbtest::CRecordingUI ui;
    test::CTempDir dir;
    const std::string path = dir.File("config.mdb");
    configdbtest::WriteTemplate(path);
    CReadOnlyDoc doc;
    CXmlCommands commands(doc);
    EXPECT_FALSE(commands.IsCommandEnabled(ID_XML_IMPORT));
    EXPECT_TRUE(commands.IsCommandEnabled(ID_XML_VALIDATE));
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.readOnly = true;
    EXPECT_FALSE(commands.IsCommandEnabled(ID_XML_IMPORT));
    // The dialog would take this path from the queue, so finding it still there at the end proves
    // that the dialog was not opened.
    ui.paths.push_back(dir.File("never.xml"));
    // The command is sent although it is disabled, so the refusal has to come from the command
    // itself. It still returns true, as the message counts as handling it.
    ASSERT_TRUE(commands.OnCommand(ID_XML_IMPORT));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Configuration database is connected in READ ONLY mode.");
    EXPECT_EQ(ui.boxes[0].type, UINT(configuiseam::MB_OK | configuiseam::MB_ICONSTOP));
    EXPECT_EQ(ui.paths.size(), 1u); // no file was asked for
    // The options outlive the database.
    commands.GetImportOptions().createNew = false;
    doc.readOnly = false;
    // The options belong to the commands object, so opening a database again must not reset them.
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_FALSE(commands.GetImportOptions().createNew);
    EXPECT_TRUE(commands.GetImportOptions().updateExisting);
}

// Two hex digits make one byte, in either case, so "0aFF10" becomes 0a, ff, 10. An empty text or
// an odd number of digits gives an empty value. A text of even length with another character stays
// a string; "+1" is listed because common number parsers accept a sign.
TEST(XmlLongValue, HexTextBecomesBytes)
{
    const struct {
        const char* text;
        VARTYPE vt;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"", VT_EMPTY, {}},  {"ABC", VT_EMPTY, {}}, {"0aFF10", VT_ARRAY | VT_UI1, {0x0a, 0xff, 0x10}},
        {"0G", VT_BSTR, {}}, {"+1", VT_BSTR, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CComVariant value = XmlLongValue(c.text);
        // Has to stop the test on a mismatch, because the type decides which member of the variant
        // may be read below.
        ASSERT_EQ(value.vt, c.vt);
        if (c.vt == VT_BSTR) { EXPECT_EQ(win::Utf16ToUtf8(value.bstrVal), c.text); }
        if (c.vt != (VT_ARRAY | VT_UI1)) continue;
        // The length is checked first and ends the test if it is wrong; otherwise the copy below
        // could read past the end of the array.
        ASSERT_EQ(value.parray->rgsabound[0].cElements, c.bytes.size());
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(value.parray->pvData),
                                    static_cast<BYTE*>(value.parray->pvData) + c.bytes.size()),
                  c.bytes);
    }
}
