/*
 * Compares the configuration template database with the format it has to keep. Tables and columns
 * are read back from the schema and held against ExpectedTables(), while indexes and starting rows
 * are compared with lists built in the tests. Most comparisons are exact in both directions, so
 * something extra fails just as something absent does. One test inserts rows to see the column
 * defaults at work, and the last compares the template file on disk with the bytes embedded in the
 * program.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "configurator/database/tests/ConfigDbTestSupport.h"
#include "configurator/database/tests/ExpectedFormat.h"

using namespace configdbtest;
using db::CDbValue;

namespace {

// Adds nothing to ConfigDbTest; it gives these tests a suite name of their own.
class ConfigDbFormat : public ConfigDbTest {};

// Bool shares the integer type with Long, and DateTime is a floating-point count of days. The
// switch has no default branch, so a compiler can warn when a new Jet value isn't handled; the
// return after it serves values outside the enumeration.
DBTYPE StorageType(Jet type)
{
    switch (type) {
    case Jet::Long:
    case Jet::Bool: return DBTYPE_I4;
    case Jet::Double:
    case Jet::DateTime: return DBTYPE_R8;
    case Jet::Text: return DBTYPE_WSTR;
    }
    return DBTYPE_EMPTY;
}

// The expected names are UTF-8 strings, while the database interface takes and returns UTF-16.
std::u16string U(const std::string& s)
{
    return win::Utf8ToUtf16(s);
}

} // namespace

TEST_F(ConfigDbFormat, EveryTableHasItsColumnsInBindingOrder)
{
    for (const ExpectedTable& table : ExpectedTables()) {
        SCOPED_TRACE(table.name);
        std::vector<db::CDbColumnInfo> columns;
        ASSERT_EQ(m_session->GetColumns(U(table.name), columns), S_OK);
        // Has to stop the test, because the loop indexes both lists with the same i.
        ASSERT_EQ(columns.size(), table.columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            const ExpectedColumn& want = table.columns[i];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(columns[i].name, U(want.name));
            EXPECT_EQ(columns[i].type, StorageType(want.type));
            EXPECT_EQ(columns[i].nullable, !want.required);
            // A column without a default is reported with an empty text, so nullptr is compared as
            // u"".
            EXPECT_EQ(columns[i].defaultText, want.dflt ? U(want.dflt) : u"");
        }
    }
}

TEST_F(ConfigDbFormat, HoldsTheFormatsTablesAndNothingElse)
{
    // This table is in the database but has no column list in ExpectedTables().
    std::set<std::u16string> want = {u"StoredProcedures"};
    for (const ExpectedTable& table : ExpectedTables()) want.insert(U(table.name));
    std::set<std::u16string> have;
    // Leaves out SQLite's own tables, such as sqlite_sequence. An underscore matches any character
    // in LIKE, so it is escaped to stand for itself.
    for (auto& row :
         Query(*m_session,
               u"SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))
        have.insert(row[0].GetText());
    EXPECT_EQ(have, want);
    // Logic in views or triggers would change what a plain write does, so the template must hold
    // none.
    EXPECT_EQ(Query(*m_session, u"SELECT name FROM sqlite_schema WHERE type IN ('view', 'trigger')").size(), 0u);
}

TEST_F(ConfigDbFormat, IndexesCarryTheirTablesName)
{
    // name, unique, key columns ("<expr>" for the NULL-as-one-value folder key)
    std::set<std::u16string> want;
    // Builds one line for each index in the form the query below produces: add("Devices",
    // "ParentID", true, "ParentID,Name") gives "Devices_ParentID unique ParentID,Name". The table
    // name in front is needed because SQLite index names are unique across the database, while
    // names like Sequence recur in many tables.
    auto add = [&want](const std::string& table, const std::string& index, bool unique, const std::string& keys) {
        want.insert(U(table + "_" + index + (unique ? " unique " : " ") + keys));
    };
    for (const char* root : {"AddressSpaceRoot", "ConversionsRoot", "DeviceParametersRoot", "SimulationSignalsRoot",
                             "AlarmDefinitionsRoot", "TemplatesRoot"}) {
        std::string t = root;
        // TemplatesRoot breaks the pattern: its index is called
        // TemplatesRoot_AddressSpaceRootParentID, not TemplatesRoot_TemplatesRootParentID.
        add(t, t == "TemplatesRoot" ? "AddressSpaceRootParentID" : t + "ParentID", false, "ParentID");
        // Despite its name this index covers ParentID and Name; it keeps names unique under one
        // parent.
        add(t, "ParentID", true, "ParentID,Name");
        add(t, "Sequence", false, "Sequence");
    }
    for (const char* t :
         {"Devices", "DataItemsRoot", "DataItems", "Conversions", "DeviceParameters", "SimulationSignals",
          "LimitAlarmDefinitions", "DigitalAlarmDefinitions", "Template1DataItemsRoot", "Template1DataItems",
          "Template2DataItemsRoot", "Template2DataItems"}) {
        add(t, "ParentID", true, "ParentID,Name");
        add(t, "Sequence", false, "Sequence");
    }
    // Only Folders has these two plain indexes; the template folder tables go without them.
    add("Folders", "ParentID", false, "ParentID");
    add("Folders", "RecursiveParentID", false, "RecursiveParentID");
    for (const char* t : {"Folders", "Template1Folders", "Template2Folders"}) {
        add(t, "Sequence", false, "Sequence");
        // SQLite treats NULLs in a unique index as different from each other. With the bare
        // column, two folders of the same name and parent and a NULL RecursiveParentID would both
        // be accepted; the expression makes them collide.
        add(t, "Unique Parent", true, "ParentID,<expr>,Name");
    }
    for (const char* t : {"Template1FoldersRoot", "Template2FoldersRoot"}) {
        add(t, "Sequence", false, "Sequence");
        add(t, "Unique Parent", true, "ParentID,Name");
    }
    add("IntrinsicConversions", "ID", false, "ID");
    add("IntrinsicConversions", "ParentID", false, "ParentID");
    add("IDSequences", "ID", false, "ID");
    add("IDSequences", "SeqName", false, "SeqName");
    add("TableIDs", "TableName", true, "TableName");
    add("DeletedObjects", "ID", false, "ID");
    add("DeletedObjects", "TimeStamp", false, "TimeStamp");

    std::set<std::u16string> have;
    for (auto& row :
         Query(*m_session,
               u"SELECT m.name, l.name, l.\"unique\", (SELECT group_concat(IFNULL(i.name, '<expr>'), ',') "
               u"FROM pragma_index_info(l.name) AS i) FROM sqlite_schema AS m, pragma_index_list(m.name) AS l "
               u"WHERE m.type = 'table' AND l.origin = 'c'")) {
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(row[1].GetText().rfind(row[0].GetText() + u"_", 0), 0u) << win::Utf16ToUtf8(row[1].GetText());
        have.insert(row[1].GetText() + (row[2].GetInteger() ? u" unique " : u" ") + row[3].GetText());
    }
    EXPECT_EQ(have, want);
}

TEST_F(ConfigDbFormat, TemplateRows)
{
    // The parent IDs are not unique: 1 and 2 each occur twice. The names are stored as resource
    // references and not as readable text.
    const struct {
        const char16_t* table;
        LONGLONG parentId;
        const char16_t* name;
    } roots[] = {
        {u"AddressSpaceRoot", 1, u"%RESOURCE_ID%=40508"},     {u"ConversionsRoot", 2, u"%RESOURCE_ID%=40505"},
        {u"DeviceParametersRoot", 3, u"%RESOURCE_ID%=480"},   {u"SimulationSignalsRoot", 4, u"%RESOURCE_ID%=40506"},
        {u"AlarmDefinitionsRoot", 2, u"%RESOURCE_ID%=40507"}, {u"TemplatesRoot", 1, u"%RESOURCE_ID%=40509"}};
    for (const auto& r : roots) {
        SCOPED_TRACE(win::Utf16ToUtf8(r.table));
        // SELECT * relies on the column order ID, ParentID, Name, Sequence, which the column test
        // checks.
        auto rows = Query(*m_session, std::u16string(u"SELECT * FROM ") + r.table);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], (std::vector<CDbValue>{CDbValue::Integer(1), CDbValue::Integer(r.parentId),
                                                  CDbValue::Text(r.name), CDbValue::Integer(0)}));
    }
    // Type and Clamping are 0 in this row although both columns default to 1, so it can't come
    // from a plain insert with defaults.
    EXPECT_EQ(
        Query(*m_session, u"SELECT * FROM Conversions"),
        (std::vector<std::vector<CDbValue>>{
            {CDbValue::Integer(1), CDbValue::Integer(1), CDbValue::Text(u"None (to/from float)"), CDbValue::Integer(0),
             CDbValue::Integer(0), CDbValue::Double(0), CDbValue::Double(100), CDbValue::Double(0),
             CDbValue::Double(10000), CDbValue::Integer(0), CDbValue::Double(0), CDbValue::Double(100)}}));
    EXPECT_EQ(Query(*m_session, u"SELECT * FROM IntrinsicConversions"),
              (std::vector<std::vector<CDbValue>>{{CDbValue::Integer(1), CDbValue::Integer(1)}}));
    EXPECT_EQ(Query(*m_session, u"SELECT * FROM DBVersions"),
              (std::vector<std::vector<CDbValue>>{
                  {CDbValue::Text(u"VELMORA"), CDbValue::Integer(2), CDbValue::Integer(1),
                   CDbValue::Text(u"Upgraded by Velmora Configurator version 3, 0, 1, 2"), CDbValue::Integer(0)}}));

    // In alphabetical order, because the position gives the table ID: Conversions is 1, Devices is
    // 6 and Template2FoldersRoot is 18. Moving an entry changes the IDs expected below.
    const char16_t* numbered[] = {u"Conversions",
                                  u"DataItems",
                                  u"DataItemsRoot",
                                  u"DeletedObjects",
                                  u"DeviceParameters",
                                  u"Devices",
                                  u"DigitalAlarmDefinitions",
                                  u"Folders",
                                  u"LimitAlarmDefinitions",
                                  u"SimulationSignals",
                                  u"Template1DataItems",
                                  u"Template1DataItemsRoot",
                                  u"Template1Folders",
                                  u"Template1FoldersRoot",
                                  u"Template2DataItems",
                                  u"Template2DataItemsRoot",
                                  u"Template2Folders",
                                  u"Template2FoldersRoot"};
    auto tableIds = Query(*m_session, u"SELECT ID, TableName FROM TableIDs ORDER BY ID");
    ASSERT_EQ(tableIds.size(), 18u);
    std::vector<std::vector<CDbValue>> sequences;
    for (size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(tableIds[i],
                  (std::vector<CDbValue>{CDbValue::Integer(LONGLONG(i + 1)), CDbValue::Text(numbered[i])}));
        // DeletedObjects has a table ID but no sequences, which leaves 17 tables with 3 sequences
        // each, 51 in all.
        if (std::u16string(numbered[i]) == u"DeletedObjects") continue;
        // Conversions already holds a row, so its plain and "$" sequences stand at 2. Its "$Del$"
        // sequence is 1 like all the others.
        bool conversions = std::u16string(numbered[i]) == u"Conversions";
        for (const char16_t* prefix : {u"", u"$", u"$Del$"})
            sequences.push_back({CDbValue::Text(prefix + std::u16string(numbered[i])),
                                 CDbValue::Integer(conversions && std::u16string(prefix) != u"$Del$" ? 2 : 1)});
    }
    // Both lists are sorted here by the same comparison, so neither the stored order nor a
    // database collation affects the result.
    std::sort(sequences.begin(), sequences.end(),
              [](const auto& a, const auto& b) { return a[0].GetText() < b[0].GetText(); });
    auto stored = Query(*m_session, u"SELECT SeqName, ID FROM IDSequences");
    std::sort(stored.begin(), stored.end(),
              [](const auto& a, const auto& b) { return a[0].GetText() < b[0].GetText(); });
    EXPECT_EQ(stored.size(), 51u);
    EXPECT_EQ(stored, sequences);

    for (const char* empty :
         {"Devices", "Folders", "DataItemsRoot", "DataItems", "DeviceParameters", "SimulationSignals",
          "LimitAlarmDefinitions", "DigitalAlarmDefinitions", "Template1FoldersRoot", "Template1Folders",
          "Template1DataItemsRoot", "Template1DataItems", "Template2FoldersRoot", "Template2Folders",
          "Template2DataItemsRoot", "Template2DataItems", "DeletedObjects"})
        EXPECT_EQ(Count(U(empty)), 0) << empty;
    EXPECT_EQ(Count(u"StoredProcedures", u"Name = 'procClearDeletedObjects'"), 1);
}

TEST_F(ConfigDbFormat, NewRowsTakeTheColumnDefaults)
{
    // Only the two IDs are given, so the remaining columns must get their values from the
    // defaults.
    ASSERT_EQ(Run(u"INSERT INTO Devices (ID, ParentID) VALUES (1, 1)"), S_OK) << m_lastError;
    ASSERT_EQ(Run(u"INSERT INTO DataItemsRoot (ID, ParentID) VALUES (1, 1)"), S_OK) << m_lastError;
    ASSERT_EQ(Run(u"INSERT INTO Template2FoldersRoot (ID, ParentID) VALUES (1, 1)"), S_OK) << m_lastError;
    ASSERT_EQ(Run(u"INSERT INTO Template2DataItemsRoot (ID, ParentID) VALUES (1, 1)"), S_OK) << m_lastError;
    EXPECT_EQ(Query(*m_session, u"SELECT Name, Simulate, IPAddress, TCPPort, Parameters FROM Devices")[0],
              (std::vector<CDbValue>{CDbValue::Text(u"NewDevice"), CDbValue::Integer(0),
                                     CDbValue::Text(u"255.255.255.0"), CDbValue::Integer(502), CDbValue::Null()}));
    // Names only columns that both data item tables have. The address column differs between them
    // and is checked separately below.
    const char16_t* select = u"SELECT Name, Conversion, UseConversion, LocationType, ModbusType, DataLength, "
                             u"VectorNumElements, VectorLowerBound, BitCount, SimulationSignal FROM ";
    // -1 is UseConversion, a true Bool. SimulationSignal comes last and has no default, hence
    // NULL.
    std::vector<CDbValue> common = {
        CDbValue::Text(u"NewDataItem"), CDbValue::Integer(1),  CDbValue::Integer(-1), CDbValue::Integer(4),
        CDbValue::Integer(7),           CDbValue::Integer(10), CDbValue::Integer(20), CDbValue::Integer(0),
        CDbValue::Integer(1),           CDbValue::Null()};
    EXPECT_EQ(Query(*m_session, select + std::u16string(u"DataItemsRoot"))[0], common);
    EXPECT_EQ(Query(*m_session, select + std::u16string(u"Template2DataItemsRoot"))[0], common);
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT StartingAddress FROM DataItemsRoot"), 1);
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT StartingAddressOffset FROM Template2DataItemsRoot"), 0);
    // TimeStamp defaults to now as an OLE date; the auto-numbers count on.
    ASSERT_EQ(Run(u"INSERT INTO DeletedObjects (TableID, ID) VALUES (6, 1)"), S_OK);
    // The current time is computed in the same query by the same expression as the default.
    auto deleted =
        Query(*m_session, u"SELECT Sequence, TimeStamp, julianday('now', 'localtime') - 2415018.5 FROM DeletedObjects");
    EXPECT_EQ(deleted[0][0].GetInteger(), 1);
    // The unit is days, so 1.0 / 24 allows one hour. That covers a slow run, while a stamp in UTC
    // would fail in a time zone more than an hour away.
    EXPECT_NEAR(deleted[0][1].GetDouble(), deleted[0][2].GetDouble(), 1.0 / 24);
    // The template uses the IDs 1 to 18, so the next automatic number is 19.
    ASSERT_EQ(Run(u"INSERT INTO TableIDs (TableName) VALUES ('Extra')"), S_OK);
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT last_insert_rowid()"), 19);
}

TEST(ConfigDbFormatFile, BuiltTemplateFileIsTheEmbeddedTemplate)
{
    const char* binDir = std::getenv("VELMORA_BIN_DIR");
    // Has to stop the test, as building a std::string from a null pointer is undefined.
    ASSERT_NE(binDir, nullptr);
    std::ifstream in(std::string(binDir) + "/VelmoraConfigurator.src", std::ios::binary);
    ASSERT_TRUE(in);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto embedded = dbformat::TemplateDatabase();
    // The form with four iterators also compares the lengths, so a truncated or longer file fails.
    EXPECT_TRUE(std::equal(file.begin(), file.end(), embedded.begin(), embedded.end()));
    // Bytes 18 and 19 of the header: 1 is a rollback journal, so that a byte
    // copy of the file is the whole database.
    ASSERT_GT(embedded.size(), 100u);
    // These are SQLite's write and read versions; 2 would mean a write-ahead log, where recent
    // changes can sit in a second file.
    EXPECT_EQ(embedded[18], 1);
    EXPECT_EQ(embedded[19], 1);
}
