// The OEM document on copies of the template database: the fast insert, the
// fixed rows, the OEM CSV import of whole stations and the export.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ShownText.h"
#include "configurator/database/tests/RecordingUI.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

using namespace configauto;
using db::CDbValue;

namespace {

// Binary mode keeps each carriage return as it is. A missing file reads as an empty string,
// without an error.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller goes on. Former contents are replaced.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// One record of the file with the loops given (loop number, type, tag).
std::string Record(const std::string& name, int position, const std::string& address,
                   const std::vector<std::tuple<int, int, std::string>>& loops)
{
    // The position counts from 0 and becomes a group of 32 and a place in it, both from 1:
    // position 0 gives 1,1 and position 50 gives 2,19.
    std::string record = "Tesca.CorvelloVelmoraDA," + name + "," + std::to_string(position / 32 + 1) + "," +
                         std::to_string(position % 32 + 1);
    // The record has 25 pairs whatever the list holds; a loop not listed is type 0 with an empty
    // tag. If a loop is listed twice the last entry counts, and a number outside 1 to 25 is
    // dropped.
    for (int loop = 1; loop <= 25; ++loop) {
        std::string pair = ",0,";
        for (const auto& [number, type, tag] : loops)
            if (number == loop) pair = "," + std::to_string(type) + "," + tag;
        record += pair;
    }
    return record + "," + address + "\r";
}

// Each test gets a fresh copy of the template database, opened in a document of its own, while the
// recording UI collects message boxes and error dialogs for the test to read.
class OemDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        configdb::SetRegistryCompanyKey("Tesca Corvello");
        m_path = m_dir.File("config.mdb");
        configdbtest::WriteTemplate(m_path);
        m_doc = std::make_unique<CCorvelloConfiguratorDoc>();
        ASSERT_TRUE(m_doc->OnOpenDocument(m_path)) << m_doc->GetLastErrorText();
    }
    db::CSession& Session() { return *m_doc->GetDatabase().GetSession(); }
    // -1 stands for no row as well as for NULL, so a lookup that finds nothing can't pass for a
    // count of 0. As yes is also stored as -1, such columns are tested in a WHERE clause and the
    // rows counted.
    LONGLONG Scalar(const std::u16string& sql, std::vector<CDbValue> parameters = {})
    {
        auto rows = dbtest::Query(Session(), sql, std::move(parameters));
        return rows.empty() || rows[0][0].IsNull() ? -1 : rows[0][0].GetInteger();
    }
    // The text for a missing row keeps it apart from a row whose value is NULL, so IsNull() on the
    // result proves that the row is there.
    CDbValue Value(const std::u16string& sql)
    {
        auto rows = dbtest::Query(Session(), sql);
        return rows.empty() ? CDbValue::Text(u"(no row)") : rows[0][0];
    }
    // Imports the file through the command, as the user's Reimport does.
    void Import(const std::string& file)
    {
        m_doc->GetAutoConfigOptions().csvFileName = file;
        m_doc->OnReimportCsv();
    }
    configdb::CTagLevel* Device(const std::string& name)
    {
        return m_doc->FindChildLevel(m_doc->GetAddressSpaceRoot(), "Devices", name);
    }

    // Members are destroyed in reverse order: the document goes first, while its database file,
    // the recording UI and the state directory still exist.
    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
    std::unique_ptr<CCorvelloConfiguratorDoc> m_doc;
};

} // namespace

TEST_F(OemDocument, ImportOfTwoStationsWritesEveryLoopKindWithItsBookkeeping)
{
    // One loop of each kind, plus a loop 6 of type 0 that has a tag. "SEQ#" has the placeholder in
    // the tag itself, so the folder becomes SEQ2.
    const std::vector<std::tuple<int, int, std::string>> loops{{1, 1, "FIC101"}, {2, 2, "SEQ#"}, {3, 3, "AI3"},
                                                               {4, 4, "DI4"},    {5, 5, "PB5"},  {6, 0, "NONE6"}};
    const std::string file = m_dir.File("stations.csv");
    const std::string bytes = Record("ST1", 0, "192.168.0.5", loops) + Record("ST2", 1, "192.168.0.6", loops);
    WriteBytes(file, bytes);
    // The sequence counters before the import mark the lower end of the range checked further
    // down, those after it the upper end, which is not included.
    const LONGLONG itemsBefore = Scalar(u"SELECT ID FROM IDSequences WHERE SeqName = '$DataItems'");
    const LONGLONG rootBefore = Scalar(u"SELECT ID FROM IDSequences WHERE SeqName = '$DataItemsRoot'");

    Import(file);
    ASSERT_TRUE(m_ui.boxes.empty()) << m_ui.boxes.front().text;
    ASSERT_TRUE(m_ui.errorDialogs.empty()) << m_ui.errorDialogs.front().message;

    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2);
    // Rows placed directly under a device go to DataItemsRoot, so the 107 are here and are taken
    // off the 13043 in the next count. That leaves 12936 + 688 = 13624 rows for each station in
    // DataItems.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItemsRoot"), 2 * 107);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItems"), 2 * (13043 - 107 + 177 + 183 + 130 + 88 + 110));
    // The loops account for 40 of a station's 52 folders: 10 for each of the first three, 5 for
    // the discrete indicator, 4 for the pushbutton and 1 for the loop of type 0.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders"), 2 * 52);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'SEQ2' AND LoopType = 2 AND LoopNumber = 2"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'NONE6' AND LoopType = 0"), 2);
    // ST2 has place 2 of its group in the file, yet its Address is 1: the place does not become
    // the device's address.
    EXPECT_EQ(Scalar(u"SELECT Address FROM Devices WHERE Name = 'ST2'"), 1);

    // Values of the rows; a data item of a device has the device as parent.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItemsRoot r JOIN Devices d ON r.ParentID = d.ID WHERE r.Name = 'L3T'"),
              2);
    // The empty description the generator passes for this row is stored as NULL, not as an empty
    // text.
    EXPECT_TRUE(Value(u"SELECT Description FROM DataItems WHERE Name = 'L2HS'").IsNull());
    EXPECT_EQ(Value(u"SELECT MessagePrefix FROM DataItems WHERE Name = 'L2HS'"), CDbValue::Text(u"Corvello"));
    EXPECT_EQ(Value(u"SELECT MessagePrefix FROM DataItems WHERE Name = 'L3P4BA'"), CDbValue::Text(u"#4 B"));
    EXPECT_EQ(Value(u"SELECT Description FROM DataItems WHERE Name = 'L1PI'"), CDbValue::Text(u"Process (%)"));
    // The join proves that the row holds the ID of the conversion with that name and not just some
    // number. Yes is stored as -1.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItems i JOIN Conversions c ON i.Conversion = c.ID "
                     u"WHERE i.Name = 'L1PI' AND c.Name = 'Corvello9' AND i.UseConversion = -1"),
              2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItems i JOIN DigitalAlarmDefinitions a ON i.DigitalAlarmDefinition = "
                     u"a.ID WHERE i.Name = 'L1A1' AND i.GenerateAlarms = -1"),
              2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItems WHERE Name = 'L1N1' AND GenerateAlarms = 0 "
                     u"AND DigitalAlarmDefinition IS NULL AND UseConversion = 0 AND Conversion = 1"),
              2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItems WHERE Name = 'S100GAI' AND StartingAddress = 13189 "
                     u"AND Monitor = -1 AND VectorNumElements = 20 AND BitCount = 1 AND EUUnits IS NULL"),
              2);

    // Every generated row lies in the range the running server reads next.
    const LONGLONG itemsAfter = Scalar(u"SELECT ID FROM IDSequences WHERE SeqName = '$DataItems'");
    const LONGLONG rootAfter = Scalar(u"SELECT ID FROM IDSequences WHERE SeqName = '$DataItemsRoot'");
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItems WHERE Sequence < ? OR Sequence >= ?",
                     {CDbValue::Integer(itemsBefore), CDbValue::Integer(itemsAfter)}),
              0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItemsRoot WHERE Sequence < ? OR Sequence >= ?",
                     {CDbValue::Integer(rootBefore), CDbValue::Integer(rootAfter)}),
              0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(DISTINCT Sequence) FROM DataItems"), Scalar(u"SELECT COUNT(*) FROM DataItems"));

    // A second run, from the exported file, keeps one of each fixed row,
    // with its values, and exports the same bytes again.
    const std::string exported = m_dir.File("exported.csv");
    // The export has SEQ2 where the first file had "SEQ#", so it can't equal the bytes first
    // imported. The round trip is compared from the exported file on.
    ASSERT_TRUE(m_doc->WriteOemCsvFile(exported));
    EXPECT_NE(ReadBytes(exported).find(",2,SEQ2,3,AI3,"), std::string::npos);
    Import(exported);
    EXPECT_TRUE(m_ui.boxes.empty());
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Conversions WHERE Name LIKE 'Corvello%'"), 6);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Conversions WHERE Name = 'Corvello8' AND LowIR = 8420 AND "
                     u"HighIR = 12287 AND LowEU = 1 AND HighEU = 39.67 AND Clamping = 1"),
              1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DeviceParameters WHERE Name = 'Corvello' AND "
                     u"ReadHoldingRegisters_MaxRegisters = 60 AND ReadCoilStatus_MaxCoils = 48"),
              1);
    // 2000 ms, kept in seconds.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DigitalAlarmDefinitions WHERE Name = 'Corvello' AND UpdateRate = 2"), 1);
    // Still two devices: the second import replaces what the first one wrote and does not add to
    // it.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM DataItems"), 2 * (13043 - 107 + 177 + 183 + 130 + 88 + 110));

    const std::string again = m_dir.File("again.csv");
    ASSERT_TRUE(m_doc->WriteOemCsvFile(again));
    EXPECT_EQ(ReadBytes(again), ReadBytes(exported));
}

TEST_F(OemDocument, FailuresOfOneImportShowInOneErrorsDialog)
{
    // The second station of one name fails, and with it each of its rows;
    // a loop tag of 10 MB can't be a folder's name either; the records
    // whose names can't name a device (one of 10 MB) are refused as the
    // file is read, in the same dialog.
    const std::string huge(10 * 1024 * 1024, 'T');
    std::string badNames;
    for (int i = 0; i < 40; ++i) badNames += Record("S.T" + std::to_string(i), 3 + i, "10.0.0.1", {});
    badNames += Record("S" + huge, 50, "10.0.0.2", {});
    const std::string file = m_dir.File("stations.csv");
    // ST1 comes first and ST3 last, so the two devices expected at the end show that the import
    // goes on after the failures between them.
    WriteBytes(file, Record("ST1", 0, "192.168.0.5", {{1, 1, "FIC101"}}) + badNames +
                         Record("ST1", 1, "192.168.0.6", {}) + Record("ST3", 2, "192.168.0.7", {{1, 1, huge}}));
    Import(file);

    EXPECT_TRUE(m_ui.boxes.empty()) << m_ui.boxes.front().text.substr(0, 300);
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    const auto& dialog = m_ui.errorDialogs.front();
    EXPECT_GT(dialog.records, 107u + 41u); // the rows of the second ST1 and the names, at least
    EXPECT_NE(dialog.recordsText.find("Device name 'S.T39' is not valid"), std::string::npos);
    EXPECT_NE(dialog.message.find(" errors occurred"), std::string::npos) << dialog.message.substr(0, 300);
    // What a window would show stays readable: the huge value is cut.
    EXPECT_LT(dialog.message.size(), 2 * configdb::kShownTextChars);
    EXPECT_LT(dialog.recordsText.size(), dialog.records * 2 * configdb::kShownTextChars);
    EXPECT_EQ(dialog.recordsText.find(huge.substr(0, configdb::kShownTextChars)), std::string::npos);
    // The refused rows are missing; the others are written.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Devices"), 2);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE Name = 'FIC101'"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Folders WHERE length(Name) > 50"), 0);
}

TEST_F(OemDocument, FastInsertWritesTheRequestedRow)
{
    // The conversions have to be in the database before a row names one, since the row stores the
    // conversion's ID. The rows are added between OpenItemRowsets and CloseItemRowsets, and the
    // tables are read after the close.
    m_doc->AddOemDeviceParameters();
    m_doc->AddOemConversions();
    configdb::CTagLevel* device = m_doc->AddDeviceRecord(m_doc->GetAddressSpaceRoot(), "ST1", "10.0.0.1", 3);
    ASSERT_NE(device, nullptr);
    m_doc->OpenItemRowsets();
    auto* folder = static_cast<configdb::CTagItem*>(m_doc->AddFolder(device, "F"));
    ASSERT_NE(folder, nullptr);
    const std::string longName(60, 'N');
    // Each accented letter takes two bytes in UTF-8, so the text is 53 bytes long. Cut to 50
    // characters it keeps 49 x and one whole letter, 51 bytes; a cut at 50 bytes would split that
    // letter.
    const std::string longText = std::string(49, 'x') + "\xC3\xA9\xC3\xA9"; // 51 characters
    CGeneratedRow row;
    row.namePattern = "L#X#";
    row.loopNumber = 7;
    // Both numbers need more than 16 bits: 70000 is stored as 4464 and 65537 as 1.
    row.startingAddress = 70000;
    row.dataLength = 65537;
    row.modbusType = MODBUS_UINT;
    row.description = longText;
    row.conversion = "Corvello3";
    row.messagePrefix = "";
    m_doc->AddGeneratedItem(folder, row);
    // This row goes under the device, with a name of 60 characters and a conversion that doesn't
    // exist. It is stored all the same, with the name cut to 50, and opens no error dialog.
    row.namePattern = longName;
    row.conversion = "NoSuchConversion";
    m_doc->AddGeneratedItem(device, row);
    // A duplicate name is reported and skipped; the next row is written.
    row.namePattern = "L#X#";
    row.conversion = "";
    m_doc->AddGeneratedItem(folder, row);
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    EXPECT_NE(m_ui.errorDialogs[0].message.find("Can't insert new record 'L7X7' into table 'DataItems'."),
              std::string::npos)
        << m_ui.errorDialogs[0].message;
    row.namePattern = "Other";
    m_doc->AddGeneratedItem(folder, row);
    m_doc->CloseItemRowsets();

    auto rows = dbtest::Query(Session(),
                              u"SELECT Name, StartingAddress, DataLength, Description, MessagePrefix, "
                              u"UseConversion, Conversion, ParentID = ? FROM DataItems ORDER BY ID",
                              {CDbValue::Integer(m_doc->GetItemLong(folder, "ID", true))});
    // Two rows and not three: the refused duplicate left nothing behind and did not stop the row
    // after it.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], CDbValue::Text(u"L7X7"));
    EXPECT_EQ(rows[0][1], CDbValue::Integer(70000 - 65536));
    EXPECT_EQ(rows[0][2], CDbValue::Integer(1));
    EXPECT_EQ(rows[0][3], CDbValue::Text(std::u16string(49, u'x') + u"\u00E9"));
    EXPECT_TRUE(rows[0][4].IsNull());
    EXPECT_EQ(rows[0][5], CDbValue::Integer(-1));
    EXPECT_EQ(rows[0][6], CDbValue::Integer(Scalar(u"SELECT ID FROM Conversions WHERE Name = 'Corvello3'")));
    EXPECT_EQ(rows[0][7], CDbValue::Integer(1));
    EXPECT_EQ(rows[1][0], CDbValue::Text(u"Other"));
    // Under the device the row goes to DataItemsRoot; an unknown conversion
    // leaves the column's default.
    auto root = dbtest::Query(Session(), u"SELECT Name, UseConversion, Conversion FROM DataItemsRoot");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0][0], CDbValue::Text(std::u16string(50, u'N')));
    // UseConversion is set because a name was given, even one that is not found, while Conversion
    // stays at its default of 1.
    EXPECT_EQ(root[0][1], CDbValue::Integer(-1));
    EXPECT_EQ(root[0][2], CDbValue::Integer(1));

    // The columns no row value goes to: fixed values, or the table's defaults.
    const CDbValue null = CDbValue::Null(), no = CDbValue::Integer(0);
    const std::pair<std::u16string, CDbValue> unbound[] = {
        {u"Monitor", CDbValue::Integer(-1)},
        {u"Simulate", no},
        {u"SimulationSignal", null},
        {u"Vector", no},
        {u"VectorLowerBound", no},
        {u"VectorNumElements", CDbValue::Integer(20)},
        {u"Manual", no},
        {u"ManualValue", null},
        {u"EUUnits", null},
        {u"CloseLabel", null},
        {u"OpenLabel", null},
        {u"DefDisplay", null},
        {u"FgColor", no},
        {u"BkColor", no},
        {u"Blink", no},
        {u"BMPFile", null},
        {u"SoundFile", null},
        {u"HTMLFile", null},
        {u"AVIFile", null},
        {u"BitField", no},
        {u"BitNumber", no},
        {u"BitCount", CDbValue::Integer(1)},
        {u"LimitAlarmDefinition", null},
    };
    for (const char16_t* table : {u"DataItems", u"DataItemsRoot"}) {
        for (const auto& [column, expected] : unbound) {
            auto values = dbtest::Query(Session(), u"SELECT " + column + u" FROM " + table + u" ORDER BY ID");
            // Without a row the loop below would check nothing and the test would pass.
            ASSERT_FALSE(values.empty()) << win::Utf16ToUtf8(column);
            for (const auto& value : values)
                EXPECT_EQ(value[0], expected) << win::Utf16ToUtf8(table) << "." << win::Utf16ToUtf8(column);
        }
    }
}

TEST_F(OemDocument, ExportWritesOneRecordPerDevice)
{
    m_doc->AddOemDeviceParameters();
    configdb::CTagLevel* root = m_doc->GetAddressSpaceRoot();
    configdb::CTagLevel* st1 = m_doc->AddDeviceRecord(root, "ST1", "192.168.0.5", 1);
    ASSERT_NE(st1, nullptr);
    ASSERT_NE(m_doc->AddLoopFolder(st1, "FIC101", LOOP_CONTROLLER, 1), nullptr);
    // A plain folder is no loop and must leave no trace in the record.
    ASSERT_NE(m_doc->AddFolder(st1, "AutoConfig"), nullptr);
    // A loop number outside 1 to 25 fills no loop.
    ASSERT_NE(m_doc->AddLoopFolder(st1, "FAR", LOOP_SEQUENCER, 2), nullptr);
    // This changes the table without the document's knowledge, so OnGlobalRefresh has to follow
    // for the export to see the new number.
    ASSERT_EQ(Session().Execute(u"UPDATE Folders SET LoopNumber = 30 WHERE Name = 'FAR'"), S_OK);
    m_doc->OnGlobalRefresh();
    // Group 1, place 1, then loop 1 with type 1 and its tag, 24 empty pairs and the address: the
    // same layout that Record builds.
    std::string expected = "Tesca.CorvelloVelmoraDA,ST1,1,1,1,FIC101";
    for (int i = 0; i < 24; ++i) expected += ",0,";
    expected += ",192.168.0.5\r";
    const std::string file = m_dir.File("out.csv");
    ASSERT_TRUE(m_doc->WriteOemCsvFile(file));
    EXPECT_EQ(ReadBytes(file), expected);

    // The 33rd device is the first of the second group.
    for (int i = 2; i <= 33; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "ST%02d", i);
        // The root is asked for again, since the pointer above was taken before the refresh.
        ASSERT_NE(m_doc->AddDeviceRecord(m_doc->GetAddressSpaceRoot(), name, "10.0.0.1", 1), nullptr);
    }
    ASSERT_TRUE(m_doc->WriteOemCsvFile(file));
    CStationList list;
    const std::string text = ReadBytes(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 33);
    // ST33 is at position 32, counted from 0: 32 / 32 + 1 = 2 is its group and 32 % 32 + 1 = 1 its
    // place.
    EXPECT_NE(text.find("Tesca.CorvelloVelmoraDA,ST33,2,1,"), std::string::npos);
    std::vector<std::string> refused;
    CCorvelloConfiguratorDoc::ParseOemCsvRecords(text, list, refused);
    EXPECT_EQ(list.GetCount(), 33u);
    EXPECT_TRUE(refused.empty());
}

TEST_F(OemDocument, ExportRefusesACommaAndKeepsTheFile)
{
    m_doc->AddOemDeviceParameters();
    configdb::CTagLevel* st1 = m_doc->AddDeviceRecord(m_doc->GetAddressSpaceRoot(), "ST1", "192.168.0.5", 1);
    ASSERT_NE(st1, nullptr);
    ASSERT_NE(m_doc->AddLoopFolder(st1, "FIC101", LOOP_CONTROLLER, 1), nullptr);
    // The OEM document refuses such a name; another program may write one.
    ASSERT_EQ(Session().Execute(u"UPDATE Folders SET Name = 'FIC,101'"), S_OK);
    m_doc->OnGlobalRefresh();
    const std::string file = m_dir.File("out.csv");
    WriteBytes(file, "old contents");
    // A comma inside a tag would split it into two fields and shift the rest of the record, so the
    // export is refused as a whole and the message names the station.
    EXPECT_FALSE(m_doc->WriteOemCsvFile(file));
    EXPECT_EQ(ReadBytes(file), "old contents");
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_NE(m_ui.boxes[0].text.find("'ST1'"), std::string::npos) << m_ui.boxes[0].text;
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
}

TEST_F(OemDocument, ExportWriteErrorAnswersFalseAndKeepsTheOldFile)
{
    m_doc->AddOemDeviceParameters();
    // The record is 119 characters long: 23 for the first field, 8 for name, group and place, 75
    // for 25 empty pairs, 12 for the address and 1 for the end.
    ASSERT_NE(m_doc->AddDeviceRecord(m_doc->GetAddressSpaceRoot(), "ST1", "192.168.0.5", 1), nullptr);
    const std::string file = m_dir.File("out.csv");
    WriteBytes(file, "old contents");
    // Files of this process may grow to 40 bytes: the record is longer.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    // Only the soft limit is lowered, so the process can raise it again by itself afterwards.
    limit.rlim_cur = 40;
    // The signal sent for a write past the limit would by default end the process; ignored, it
    // lets the write fail with an error instead. It has to be in place before the limit goes down.
    auto* former = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and checked only after limit and signal are restored, because the limit
    // holds for each file the process writes, a test report included.
    const BOOL written = m_doc->WriteOemCsvFile(file);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, former);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(file), "old contents");
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "File exception while writing Corvello CSV.");
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
}

TEST(OemCsvFile, RecordsParseFieldByField)
{
    std::string full = Record("ST1", 0, "192.168.0.5", {{1, 1, "FIC101"}, {25, 5, "PB"}});
    // The first record ends in CR LF; the second has an extra CR and blank lines after it. The
    // count of two below shows that line feeds and empty records are skipped.
    std::string crlf = full + "\n" + Record("ST2", 1, "10.0.0.2", {}) + "\r\n\r\n";
    CStationList list;
    std::vector<std::string> refused;
    EXPECT_TRUE(CCorvelloConfiguratorDoc::ParseOemCsvRecords(crlf, list, refused));
    ASSERT_EQ(list.GetCount(), 2u);
    const CStationInfo& first = *list.begin();
    EXPECT_EQ(first.m_name, "ST1");
    EXPECT_EQ(first.m_ipAddress, "192.168.0.5");
    EXPECT_EQ(first.m_unitId, 1);
    EXPECT_EQ(first.m_mode, CStationInfo::kModeDiscovered);
    EXPECT_EQ(first.m_loopType[1], 1);
    EXPECT_EQ(first.m_loopTag[1], "FIC101");
    EXPECT_EQ(first.m_loopType[25], 5);
    EXPECT_EQ(first.m_loopTag[25], "PB");
    EXPECT_EQ(std::next(list.begin())->m_ipAddress, "10.0.0.2");

    // A short record: missing pairs are empty and the rest is the address.
    CStationList shortList;
    // The address stands where the type of loop 2 would be. It is taken as the address all the
    // same, and loop 2 stays at type 0, not 10.
    CCorvelloConfiguratorDoc::ParseOemCsvRecords("Tesca.CorvelloVelmoraDA,ST3,1,1,1,FIC101,10.1.1.1\r", shortList,
                                                 refused);
    ASSERT_EQ(shortList.GetCount(), 1u);
    EXPECT_EQ(shortList.begin()->m_loopTag[1], "FIC101");
    EXPECT_EQ(shortList.begin()->m_loopType[2], 0);
    EXPECT_EQ(shortList.begin()->m_loopTag[25], "");
    EXPECT_EQ(shortList.begin()->m_ipAddress, "10.1.1.1");

    EXPECT_TRUE(refused.empty());

    // A name that can't name a device is reported and skipped.
    CStationList named;
    // The "x" in the first field does no harm, and ST4 is taken although it has neither loops nor
    // an address. What gets S.T refused is the '.' in its name.
    CCorvelloConfiguratorDoc::ParseOemCsvRecords("x,S.T,1,1\rx,ST4,1,1\r", named, refused);
    EXPECT_EQ(named.GetCount(), 1u);
    EXPECT_EQ(refused, std::vector<std::string>{"Device name 'S.T' is not valid for the server and will be ignored."});
}
