/*
 * Builds SQLite databases in older structures and checks what opening them through the document
 * turns them into. The helpers up front only produce SQL text; MakeOld writes it to m_path, Open
 * runs the upgrade as part of opening, and Rows, Sequence and Versions then query the session the
 * document holds. ExpectConvertedRows is tied to the rows that Structure00 inserts, so the two
 * have to be changed together. Other cases cover a declined question, a step that fails, databases
 * that are refused, and a version row written directly by one step.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DocumentTestSupport.h"
#include "configurator/database/CUpgradeDBManager.h"
#include "configurator/database/UpgradeSteps.h"

using namespace configdb;
using configdbtest::RunScript;

namespace {

// A table of an older structure: the columns by name, untyped, the first
// one the key (as the references of the new tables need).
std::u16string Table(const std::string& name, const std::vector<std::string>& columns)
{
    // Columns ID and Name of table T give CREATE TABLE [T] ([ID] PRIMARY KEY, [Name]);. An empty
    // column list would give (), which SQLite rejects as a syntax error.
    std::string sql = "CREATE TABLE [" + name + "] (";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", [" : "[") + columns[i] + "]" + (i == 0 ? " PRIMARY KEY" : "");
    return win::Utf8ToUtf16(sql + ");");
}

// Takes the columns from the present structure, so the old tables follow it when it changes. An
// unknown name yields an empty list, which is static because the function returns a reference.
const std::vector<std::string>& Columns(const std::string& table)
{
    for (const auto& t : CurrentStructure())
        if (t.table == table) return t.columns;
    static const std::vector<std::string> kNone;
    return kNone;
}

// The 0.0 structure, with or without the folders' loop columns, with rows:
// two devices, folders three deep, data items on every level.
std::u16string Structure00(bool loops)
{
    std::u16string script;
    for (const char* name : {"AddressSpaceRoot", "AlarmDefinitionsRoot", "ConversionsRoot", "DeviceParametersRoot",
                             "SimulationSignalsRoot", "Conversions", "DeviceParameters", "DigitalAlarmDefinitions",
                             "LimitAlarmDefinitions", "SimulationSignals", "IntrinsicConversions"})
        script += Table(name, Columns(name));
    script += u"CREATE TABLE IDSequences (SeqName PRIMARY KEY, ID);";
    // A copy, so cutting it leaves the shared structure alone. Keeping the first 17 makes the
    // column order matter: a new column placed among them would push an old one out of this table.
    std::vector<std::string> devices = Columns("Devices");
    devices.resize(17);
    script += Table("Devices", devices);
    for (const char* name : {"DataItems1", "DataItems2", "DataItems3", "DataItems4"})
        script += Table(name, Columns("DataItems"));
    std::vector<std::string> folder{"ID", "ParentID", "Name", "Sequence", "Simulate"};
    if (loops) {
        folder.push_back("LoopType");
        folder.push_back("LoopNumber");
    }
    for (const char* name : {"Folders1", "Folders2", "Folders3"}) script += Table(name, folder);
    // This piece joins the fixed columns to the values. With loops, folder A becomes (5, 2, 'A',
    // 1, -1, 3, 7), without them (5, 2, 'A', 1, -1).
    const std::u16string loop = loops ? u", LoopType, LoopNumber) VALUES (" : u") VALUES (";
    const std::u16string loopValues = loops ? u", 3, 7" : u"";
    // ParentID points one level up: A and B lie in devices 2 and 1, C in folder 5 of Folders1, E
    // in folder 5 of Folders2. ID 5 occurs on two levels, so a conversion that looked up parents
    // by ID alone would mix A and C. The plain and $ counters are one past the values in use, such
    // as 41 for item 40 and 78 for its Sequence 77.
    script +=
        u"INSERT INTO AddressSpaceRoot VALUES (1, 1, '%RESOURCE_ID%=40508', 0);"
        u"INSERT INTO Conversions (ID, ParentID, Name, Sequence) VALUES (1, 1, 'None', 0);"
        u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'D1', 1), (2, 1, 'D2', 2);"
        u"INSERT INTO Folders1 (ID, ParentID, Name, Sequence, Simulate" +
        loop + u"5, 2, 'A', 1, -1" + loopValues +
        u");"
        u"INSERT INTO Folders1 (ID, ParentID, Name, Sequence, Simulate" +
        loop + u"6, 1, 'B', 2, 0" + loopValues +
        u");"
        u"INSERT INTO Folders2 (ID, ParentID, Name, Sequence, Simulate" +
        loop + u"5, 5, 'C', 3, 0" + loopValues +
        u");"
        u"INSERT INTO Folders3 (ID, ParentID, Name, Sequence, Simulate" +
        loop + u"9, 5, 'E', 4, 0" + loopValues +
        u");"
        u"INSERT INTO DataItems1 (ID, ParentID, Name, Sequence, Conversion, Description) VALUES (40, 1, 'R', 77, 1, "
        u"'root');"
        u"INSERT INTO DataItems2 (ID, ParentID, Name, Sequence, Conversion, BitCount) VALUES (1, 6, 'I2', 1, 1, NULL);"
        u"INSERT INTO DataItems3 (ID, ParentID, Name, Sequence, Conversion) VALUES (1, 5, 'I3', 1, NULL);"
        u"INSERT INTO DataItems4 (ID, ParentID, Name, Sequence, Conversion, EUUnits) VALUES (3, 9, 'I4', 1, 1, 'mm');"
        u"INSERT INTO IDSequences VALUES ('DataItems1', 41), ('$DataItems1', 78), ('$Del$DataItems1', 5),"
        u" ('Folders1', 7), ('$Folders1', 3), ('$Del$Folders1', 1), ('DataItems2', 2), ('Devices', 3);";
    return script;
}

// Adds a row that marks 1.1 as the version in force (InfoOnly 0). With bookkeeping, TableIDs
// already lists 14 names, seven of them the numbered Folders and DataItems tables that must be
// gone after the upgrade.
std::u16string Structure11(bool bookkeeping)
{
    std::u16string script = Structure00(true);
    script += u"CREATE TABLE DBVersions (DatabaseID, MajorVerNumber, MinorVerNumber, Description, InfoOnly,"
              u" PRIMARY KEY (DatabaseID, MajorVerNumber, MinorVerNumber));";
    script += u"INSERT INTO DBVersions VALUES ('VELMORA', 1, 1, 'old', 0);";
    if (bookkeeping) {
        script += u"CREATE TABLE TableIDs (ID INTEGER PRIMARY KEY AUTOINCREMENT, TableName UNIQUE);"
                  u"CREATE TABLE DeletedObjects (Sequence INTEGER PRIMARY KEY AUTOINCREMENT, TimeStamp, TableID, ID);";
        for (const char* t : {"Conversions", "DataItems1", "DataItems2", "DataItems3", "DataItems4", "DeletedObjects",
                              "DeviceParameters", "Devices", "DigitalAlarmDefinitions", "Folders1", "Folders2",
                              "Folders3", "LimitAlarmDefinitions", "SimulationSignals"})
            script += u"INSERT INTO TableIDs (TableName) VALUES ('" + win::Utf8ToUtf16(t) + u"');";
    }
    return script;
}

// Reads the main database file only. Changes still waiting in the -wal file don't show, so close
// the database first. A path that can't be opened gives an empty vector, not an error.
std::vector<char> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// Members are destroyed in reverse order, so m_doc goes first, while m_dir and m_ui still exist.
// Declaring m_doc earlier would leave it alive after the temporary directory object is gone.
class Upgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRegistryCompanyKey("Veltrix");
        m_path = m_dir.File("old.mdb");
        m_ui.confirmUpgrade = true;
    }
    void MakeOld(const std::u16string& script) { dbtest::MakeDatabase(win::Utf8ToUtf16(m_path), script); }
    // Opens through the document (the upgrade runs inside the open).
    bool Open() { return m_doc.OnOpenDocument(m_path); }
    // Dereferences the session without a check, so this and the query helpers built on it belong
    // after a successful Open.
    db::CSession& Session() { return *m_doc.GetDatabase().GetSession(); }
    std::vector<std::vector<db::CDbValue>> Rows(const std::u16string& sql) { return dbtest::Query(Session(), sql); }
    // Returns -1 when no row has that name, which lets a test prove that an old counter was
    // removed. The name is pasted into the SQL, so it mustn't contain an apostrophe.
    LONGLONG Sequence(const char16_t* name)
    {
        auto rows = Rows(u"SELECT ID FROM IDSequences WHERE SeqName = '" + std::u16string(name) + u"'");
        return rows.empty() ? -1 : rows[0][0].GetInteger();
    }
    // Writes each row as major.minor/InfoOnly and a blank, lowest version first: 2.0 kept for
    // information and 2.1 in force read "2.0/1 2.1/0 ". The trailing blank is part of the expected
    // text.
    std::string Versions()
    {
        std::string text;
        for (auto& r : Rows(u"SELECT MajorVerNumber, MinorVerNumber, InfoOnly, Description FROM DBVersions "
                            u"WHERE DatabaseID = 'VELMORA' ORDER BY MajorVerNumber, MinorVerNumber"))
            text += std::to_string(r[0].GetInteger()) + "." + std::to_string(r[1].GetInteger()) + "/" +
                    std::to_string(r[2].GetInteger()) + " ";
        return text;
    }
    // The ASSERT lines leave only this helper, not the calling test, which goes on with its own
    // checks after a wrong row count.
    void ExpectConvertedRows()
    {
        // Folders renumbered from 11, level by level; every ParentID is the device.
        auto folders = Rows(u"SELECT ID, ParentID, RecursiveParentID, Name, Sequence FROM Folders ORDER BY ID");
        ASSERT_EQ(folders.size(), 4u);
        // A, B, C and E become 11, 12, 13 and 14. RecursiveParentID takes over the link to the
        // enclosing folder and is NULL directly under a device. A's Sequence changes from 1 to 11,
        // the same as its new ID.
        EXPECT_EQ(folders[0][0].GetInteger(), 11);
        EXPECT_EQ(folders[0][1].GetInteger(), 2);
        EXPECT_TRUE(folders[0][2].IsNull());
        EXPECT_EQ(folders[0][4].GetInteger(), 11);
        EXPECT_EQ(folders[2][0].GetInteger(), 13); // C, inside A
        EXPECT_EQ(folders[2][1].GetInteger(), 2);
        EXPECT_EQ(folders[2][2].GetInteger(), 11);
        EXPECT_EQ(folders[3][0].GetInteger(), 14); // E, inside C
        // E reaches its device through folder 5 of Folders2, then folder 5 of Folders1, then
        // device 2.
        EXPECT_EQ(folders[3][1].GetInteger(), 2);
        EXPECT_EQ(folders[3][2].GetInteger(), 13);
        // Data items in folders from 101; those under devices keep theirs.
        auto items =
            Rows(u"SELECT ID, ParentID, Name, Sequence, Conversion, BitCount, EUUnits FROM DataItems ORDER BY ID");
        ASSERT_EQ(items.size(), 3u);
        // I2 pointed at folder 6, which is B and now 12; I3 at C, now 13; I4 at E, now 14. Three
        // items numbered from 101 make 104 the next ID below.
        EXPECT_EQ(items[0][0].GetInteger(), 101);
        EXPECT_EQ(items[0][1].GetInteger(), 12);
        EXPECT_EQ(items[0][5].GetInteger(), 0); // BitCount NULL is written as 0
        EXPECT_EQ(items[1][0].GetInteger(), 102);
        EXPECT_EQ(items[1][1].GetInteger(), 13);
        EXPECT_TRUE(items[1][4].IsNull()); // Conversion keeps its NULL
        EXPECT_EQ(items[2][1].GetInteger(), 14);
        EXPECT_EQ(items[2][6], db::CDbValue::Text(u"mm"));
        auto root = Rows(u"SELECT ID, ParentID, Sequence, Description FROM DataItemsRoot");
        ASSERT_EQ(root.size(), 1u);
        EXPECT_EQ(root[0][0].GetInteger(), 40);
        EXPECT_EQ(root[0][2].GetInteger(), 77);
        // Next IDs under both names; the renamed table's counters carried over.
        EXPECT_EQ(Sequence(u"Folders"), 15);
        EXPECT_EQ(Sequence(u"$Folders"), 15);
        EXPECT_EQ(Sequence(u"DataItems"), 104);
        // DataItems1 lives on as DataItemsRoot, so 41 and 5 are the numbers the old script stored.
        // The merged tables count anew instead: 14 + 1 for Folders and 103 + 1 for DataItems.
        EXPECT_EQ(Sequence(u"DataItemsRoot"), 41);
        EXPECT_EQ(Sequence(u"$Del$DataItemsRoot"), 5);
        EXPECT_EQ(Sequence(u"Template2DataItems"), 1);
        EXPECT_EQ(Sequence(u"Folders1"), -1);
        EXPECT_EQ(Sequence(u"$Del$Folders1"), -1);
        EXPECT_EQ(Rows(u"SELECT Name FROM TemplatesRoot")[0][0], db::CDbValue::Text(u"%RESOURCE_ID%=40509"));
        for (const char16_t* old :
             {u"Folders1", u"Folders2", u"Folders3", u"DataItems1", u"DataItems2", u"DataItems3", u"DataItems4"})
            EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM sqlite_schema WHERE name = '" +
                                                          std::u16string(old) + u"'"),
                      0);
    }

    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
    configdoc::CVelmoraConfiguratorDoc m_doc;
};

TEST_F(Upgrade, From00WithoutLoopColumnsReaches21)
{
    MakeOld(Structure00(false));
    ASSERT_TRUE(Open()) << m_doc.GetLastErrorText() << (m_ui.boxes.empty() ? "" : m_ui.boxes.back().text);
    // One question covers the whole chain of steps, although three versions are recorded below.
    ASSERT_EQ(m_ui.upgradeQuestions.size(), 1u);
    EXPECT_EQ(m_ui.upgradeQuestions[0],
              "The database structure in datasource '" + m_path + "' is out-of-date. To upgrade it, click OK.");
    ASSERT_FALSE(m_ui.boxes.empty());
    EXPECT_EQ(m_ui.boxes.back().text,
              "Database structure in datasource '" + m_path + "' has been successfuly upgraded.");
    EXPECT_EQ(Versions(), "1.1/1 2.0/1 2.1/0 ");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // version number after it open.
    EXPECT_EQ(Rows(u"SELECT Description FROM DBVersions WHERE MinorVerNumber = 1 AND MajorVerNumber = 2")[0][0]
                  .GetText()
                  .rfind(u"Upgraded by Velmora Configurator version ", 0),
              0u);
    ExpectConvertedRows();
    // Loop columns added with 0 travel into Folders.
    EXPECT_EQ(Rows(u"SELECT LoopType FROM Folders WHERE ID = 11")[0][0].GetInteger(), 0);
    // TableIDs numbers the 18 tables 1 to 18.
    auto ids = Rows(u"SELECT ID, TableName FROM TableIDs ORDER BY ID");
    ASSERT_EQ(ids.size(), 18u);
    EXPECT_EQ(ids[0][1], db::CDbValue::Text(u"Conversions"));
    EXPECT_EQ(ids[17][0].GetInteger(), 18);
    EXPECT_EQ(ids[17][1], db::CDbValue::Text(u"Template2FoldersRoot"));
    // Compaction left no file of its own behind.
    for (const auto& entry : m_dir.Entries())
        EXPECT_TRUE(entry == "old.mdb" || entry == "old.mdb-wal" || entry == "old.mdb-shm" || entry == "old.mdb-lock")
            << entry;
}

TEST_F(Upgrade, From00WithLoopColumnsAndFrom11WithAndWithoutBookkeeping)
{
    // Three starting points have to end in the same state. The last begins with 14 names in
    // TableIDs and must still finish with 18.
    struct Case {
        std::u16string script;
        const char* versions;
        LONGLONG tableIDs;
    } cases[] = {
        {Structure00(true), "1.1/1 2.0/1 2.1/0 ", 18},
        {Structure11(false), "1.1/1 2.0/1 2.1/0 ", 18},
        {Structure11(true), "1.1/1 2.0/1 2.1/0 ", 18},
    };
    for (auto& c : cases) {
        // Close first, so the file is free to be removed. The -wal and -shm files go with it,
        // because SQLite could otherwise apply an old log to the new database. A missing file is
        // no error for remove, which the first round relies on.
        m_doc.CloseDatabase();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(m_path + suffix);
        MakeOld(c.script);
        ASSERT_TRUE(Open()) << m_doc.GetLastErrorText();
        EXPECT_EQ(Versions(), c.versions);
        ExpectConvertedRows();
        EXPECT_EQ(Rows(u"SELECT LoopType, LoopNumber FROM Folders WHERE ID = 11")[0][1].GetInteger(), 7);
        EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM TableIDs"), c.tableIDs);
        // Matches names ending in 1 to 4, as the old Folders and DataItems tables do. Names such
        // as Template1FoldersRoot have their digit in the middle and aren't caught.
        EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM TableIDs WHERE TableName LIKE '%1' OR "
                                                  u"TableName LIKE '%2' OR TableName LIKE '%3' OR TableName LIKE '%4'"),
                  0);
    }
}

TEST_F(Upgrade, From20WithAndWithoutTemplateLoopColumns)
{
    for (bool loops : {false, true}) {
        m_doc.CloseDatabase();
        // The template database is turned back into a 2.0 one by its version number and the
        // resource name in TemplatesRoot. The UPDATE statements have no WHERE, so they change each
        // row of their table.
        configdbtest::WriteTemplate(m_path);
        RunScript(m_path,
                  u"UPDATE DBVersions SET MinorVerNumber = 0; UPDATE TemplatesRoot SET Name = '%RESOURCE_ID%=2028';"
                  u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (3, 1, 'Kept', 9);");
        if (loops)
            RunScript(m_path, u"ALTER TABLE Template1FoldersRoot ADD COLUMN LoopType INTEGER;"
                              u"ALTER TABLE Template1FoldersRoot ADD COLUMN LoopNumber INTEGER;"
                              u"ALTER TABLE Template2FoldersRoot ADD COLUMN LoopType INTEGER;"
                              u"ALTER TABLE Template2FoldersRoot ADD COLUMN LoopNumber INTEGER;");
        ASSERT_TRUE(Open()) << m_doc.GetLastErrorText();
        EXPECT_EQ(
            Rows(u"SELECT count(*) FROM DBVersions WHERE MajorVerNumber = 2 AND MinorVerNumber = 1 AND InfoOnly = 0")
                [0][0]
                    .GetInteger(),
            1);
        EXPECT_EQ(
            Rows(u"SELECT InfoOnly FROM DBVersions WHERE MajorVerNumber = 2 AND MinorVerNumber = 0")[0][0].GetInteger(),
            1);
        EXPECT_EQ(Rows(u"SELECT Name FROM TemplatesRoot")[0][0], db::CDbValue::Text(u"%RESOURCE_ID%=40509"));
        std::vector<db::CDbColumnInfo> columns;
        ASSERT_EQ(Session().GetColumns(u"Template2FoldersRoot", columns), S_OK);
        // Both rounds must end with 5 columns. The second starts with the two loop columns added
        // above, so 7 here would mean that the step had left them in.
        EXPECT_EQ(columns.size(), 5u);
        EXPECT_EQ(Rows(u"SELECT Name FROM Devices WHERE ID = 3")[0][0], db::CDbValue::Text(u"Kept"));
    }
}

TEST_F(Upgrade, DeclinedConfirmationLeavesTheFileByteIdentical)
{
    MakeOld(Structure00(false));
    {
        // A file the programs have opened before is in write-ahead logging.
        db::CDataSource source;
        ASSERT_EQ(source.Open(win::Utf8ToUtf16(m_path), db::DbAccess::ReadWrite), S_OK);
    }
    // Taken after source has closed. SQLite records write-ahead logging in the file header, so an
    // earlier copy would differ from the later one even if the upgrade wrote nothing.
    const auto before = Bytes(m_path);
    m_ui.confirmUpgrade = false;
    EXPECT_FALSE(Open());
    EXPECT_EQ(m_ui.upgradeQuestions.size(), 1u);
    m_doc.CloseDatabase();
    EXPECT_EQ(Bytes(m_path), before);
}

// Folder 99 names parent 1234, while Folders2 holds only folder 5. confirmUpgrade is still true
// from SetUp, so the upgrade really starts and has to take back what it has already made.
TEST_F(Upgrade, AStepFailingHalfwayLeavesTheFileAsItWas)
{
    // A folder whose parent is in no level: its device becomes 0, which the
    // new table's reference refuses after several tables were made.
    MakeOld(Structure00(false) +
            u"INSERT INTO Folders3 (ID, ParentID, Name, Sequence, Simulate) VALUES (99, 1234, 'Lost', 9, 0);");
    {
        db::CDataSource source;
        ASSERT_EQ(source.Open(win::Utf8ToUtf16(m_path), db::DbAccess::ReadWrite), S_OK);
    }
    const auto before = Bytes(m_path);
    EXPECT_FALSE(Open());
    EXPECT_NE(m_doc.GetLastErrorText().find("Can't upgrade database structure."), std::string::npos)
        << m_doc.GetLastErrorText();
    m_doc.CloseDatabase();
    EXPECT_EQ(Bytes(m_path), before);
}

// Both refusals come before any question. Without DataItems4 the tables fit no step; minor version
// 5 lies beyond the 2.1 that the steps reach. The question list isn't cleared in between, so the
// second check covers both opens.
TEST_F(Upgrade, NoApplicableStepOrNewerDatabaseIsRefused)
{
    MakeOld(Structure00(false) + u"DROP TABLE DataItems4;");
    EXPECT_FALSE(Open());
    EXPECT_TRUE(m_ui.upgradeQuestions.empty());
    EXPECT_EQ(m_ui.boxes.back().text, "Can't connect datasource '" + m_path + "'.\nDatabase structure is invalid.");
    configdbtest::WriteTemplate(m_path);
    RunScript(m_path, u"UPDATE DBVersions SET MinorVerNumber = 5");
    EXPECT_FALSE(Open());
    EXPECT_TRUE(m_ui.upgradeQuestions.empty());
    EXPECT_EQ(m_ui.boxes.back().text,
              "Can't connect datasource '" + m_path +
                  "'.\nDatabase version is too new. Please upgrade the configurator and try again.");
}

TEST_F(Upgrade, VersionDescriptionIsBoundNotPasted)
{
    configdbtest::WriteTemplate(m_path);
    // An older version still marked as in force. WriteVersion has to set its InfoOnly to 1, which
    // the last line checks.
    RunScript(m_path, u"INSERT INTO DBVersions VALUES ('VELMORA', 2, 0, 'x', 0)");
    db::CDataSource source;
    auto session = dbtest::OpenSession(source, win::Utf8ToUtf16(m_path), db::DbAccess::ReadWrite);
    CUpgradeDBManager manager;
    manager.CreateSteps();
    CUpgradeDBBase* step = manager.FindStep("CDBUpgradeFrom3To31");
    ASSERT_NE(step, nullptr);
    // Pasted into the statement, the apostrophes would end the SQL literal early. No other row has
    // minor version 2, so the query below finds just this one.
    ASSERT_TRUE(step->WriteVersion(*session, {2, 2}, "Upgraded by O'Brien's Configurator"));
    auto rows = dbtest::Query(*session, u"SELECT Description FROM DBVersions WHERE MinorVerNumber = 2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], db::CDbValue::Text(u"Upgraded by O'Brien's Configurator"));
    EXPECT_EQ(dbtest::QueryInteger(*session, u"SELECT InfoOnly FROM DBVersions WHERE MinorVerNumber = 0"), 1);
}

// The check only reports its result, 2 for this database, and doesn't ask the user anything.
TEST_F(Upgrade, CheckDataSourceSeesAnUpgradableDatabase)
{
    MakeOld(Structure11(false));
    CDBConnect connect;
    EXPECT_EQ(connect.CheckDataSource(m_path), 2);
    EXPECT_TRUE(m_ui.upgradeQuestions.empty());
}
