#include <gtest/gtest.h>

#include "ConfigDbTestSupport.h"
#include "configurator/database/CCompactRow.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/CTablesDef.h"
#include "configurator/database/TableObjects.h"
#include "platform/win/WinString.h"

using namespace configdb;
using configdbtest::ConfigDbTest;

namespace {

CComVariant Null()
{
    CComVariant v;
    v.vt = VT_NULL;
    return v;
}

// A value array of the table's width, every named column VT_EMPTY and
// every unnamed one VT_NULL (the state of a new row).
CValueArray NewRow(const CDataAccessBase& table)
{
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table.GetColumnsInfo(&count);
    CValueArray row(count);
    for (ULONG i = 0; i < count; ++i)
        if (columns[i].name.empty()) row[i] = Null();
    return row;
}

int Index(const CDataAccessBase& table, const char* column)
{
    int index = -1;
    table.FindColumn(column, &index);
    return index;
}

} // namespace

class TableObjects : public ConfigDbTest {
protected:
    CTablesDef m_tables;
};

TEST_F(TableObjects, SelectTexts)
{
    EXPECT_EQ(m_tables.FindTable("AddressSpaceRoot")->BuildSelect(),
              "SELECT [T1].[ID], NULL, [T1].[Name] FROM AddressSpaceRoot AS [T1] ");
    // Top-level folders of device 5; the clone reads its master's table.
    EXPECT_EQ(m_tables.FindTable("Folders")->BuildSelectWhere(CComVariant(5), CComVariant()),
              "SELECT [T1].[ID], [T1].[ParentID], [T1].[RecursiveParentID], [T1].[Name], [T1].[Sequence], "
              "[T1].[Simulate], [T1].[LoopType], [T1].[LoopNumber], [T1].[UseTemplateSimple], "
              "[T1].[TemplateIDSimple], [T1].[UseTemplateParam], [T1].[TemplateIDParam], "
              "[T1].[StartingAddressBase] FROM Folders AS [T1]  WHERE ([T1].[ParentID] = 5) AND "
              "([T1].[RecursiveParentID] IS NULL)  ORDER BY [T1].[ID]");
    const std::string nested = m_tables.FindTable("Folders_2")->BuildSelectWhere(Null(), CComVariant());
    EXPECT_EQ(nested.substr(nested.find(" FROM ")),
              " FROM Folders AS [T1]  WHERE ([T1].[RecursiveParentID] IS NULL)  ORDER BY [T1].[ID]");
    // Unnamed columns select as NULL, unnamed Booleans as 0.
    const std::string items = m_tables.FindTable("DataItems")->BuildSelect();
    EXPECT_NE(items.find("[T1].[Vector], NULL, [T1].[VectorNumElements]"), std::string::npos);
    const std::string parameters = m_tables.FindTable("DeviceParameters")->BuildSelect();
    EXPECT_NE(parameters.find("[T1].[ReadInputRegisters_MaxRegisters], 0, 0, 0, 0, [T1].[ForceMultipleCoils_MaxCoils]"),
              std::string::npos);
    // A key text is quoted with its quote doubled; an empty text is NULL.
    CDataAccessBase* devices = m_tables.FindTable("Devices");
    std::string where = devices->BuildSelectWhere(CComVariant("O'Neil"), Null());
    EXPECT_EQ(where.substr(where.find(" WHERE")), " WHERE ([T1].[ParentID] = 'O''Neil') ORDER BY [T1].[ID]");
    where = devices->BuildSelectWhere(CComVariant(""), Null());
    EXPECT_EQ(where.substr(where.find(" WHERE")), " WHERE ([T1].[ParentID] = NULL) ORDER BY [T1].[ID]");
}

// Every named column of every table is found by its name in any case, at
// its own place; unnamed columns and other names are not.
TEST_F(TableObjects, ColumnsAreFoundByNameWithoutRegardToCase)
{
    for (const CDataAccessBase* table : m_tables.GetTableList()) {
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
        for (ULONG i = 0; i < count; ++i) {
            if (columns[i].name.empty()) continue;
            std::string lower = columns[i].name, upper = columns[i].name;
            for (char& c : lower) c = win::AsciiLower(c);
            for (char& c : upper) c = win::AsciiUpper(c);
            for (const std::string& name : {columns[i].name, lower, upper}) {
                int index = -1;
                EXPECT_EQ(table->FindColumn(name, &index), &columns[i]) << table->GetTableName() << " " << name;
                EXPECT_EQ(index, int(i));
            }
        }
        int index = 0;
        EXPECT_EQ(table->FindColumn("", &index), nullptr);
        EXPECT_EQ(index, -1);
        EXPECT_EQ(table->FindColumn("NoSuchColumn"), nullptr);
        EXPECT_EQ(table->FindColumn("Nam"), nullptr);
    }
}

TEST_F(TableObjects, InsertAndUpdateTexts)
{
    CDataAccessBase& devices = *m_tables.FindTable("Devices");
    ASSERT_TRUE(devices.ReadSchemaInfo(*m_session));
    CValueArray old = NewRow(devices);
    // Only the defaults that are resource names and the changed or empty
    // columns are written: make every other column equal to its start.
    for (size_t i = 0; i < old.size(); ++i)
        if (old[i].vt == VT_EMPTY) old[i] = CComVariant(0);
    CValueArray row = old;
    row[size_t(Index(devices, "ID"))] = 7;
    row[size_t(Index(devices, "Name"))] = "Pump";
    std::vector<int> arrays;
    CCommandParams params;
    // Values travel as parameters, so that the text stays the same from row
    // to row.
    EXPECT_EQ(devices.BuildInsert(old, row, arrays, params), "INSERT INTO Devices ([ID], [Name]) VALUES (?, ?) ");
    ASSERT_EQ(params.GetCount(), 2u);
    EXPECT_EQ(params[0].value->vt, VT_I4);
    EXPECT_EQ(params[0].value->lVal, 7);
    EXPECT_EQ(params[1].type, DBTYPE_STR);
    // Rows share the text of their column set; another set, or a value
    // written as a literal, gets its own.
    CValueArray withPort = row;
    withPort[size_t(Index(devices, "TCPPort"))] = 502;
    CValueArray noName = row;
    noName[size_t(Index(devices, "Name"))] = CComVariant();
    const struct {
        const CValueArray* row;
        const char* sql;
        size_t params;
    } texts[] = {
        {&withPort, "INSERT INTO Devices ([ID], [Name], [TCPPort]) VALUES (?, ?, ?) ", 3},
        {&row, "INSERT INTO Devices ([ID], [Name]) VALUES (?, ?) ", 2},
        {&noName, "INSERT INTO Devices ([ID], [Name]) VALUES (?, NULL) ", 1},
        {&row, "INSERT INTO Devices ([ID], [Name]) VALUES (?, ?) ", 2},
    };
    for (const auto& t : texts) {
        CCommandParams rowParams;
        EXPECT_EQ(devices.BuildInsert(old, *t.row, arrays, rowParams), t.sql);
        EXPECT_EQ(rowParams.GetCount(), t.params);
    }

    CValueArray renamed = row;
    renamed[size_t(Index(devices, "Name"))] = "Pump 2";
    renamed[size_t(Index(devices, "TCPPort"))] = 502;
    CCommandParams updateParams;
    EXPECT_EQ(devices.BuildUpdate(row, renamed, arrays, updateParams),
              "UPDATE Devices SET [Name] = ? , [TCPPort] = ?  WHERE Devices.[ID] = 7");
    EXPECT_EQ(updateParams.GetCount(), 2u);

    // Nothing changed: no statement, nothing run.
    EXPECT_EQ(devices.BuildUpdate(row, row, arrays, updateParams), "");
    EXPECT_EQ(devices.BuildInsert(old, old, arrays, updateParams), "");
    EXPECT_FALSE(devices.SaveRow(*m_session, row, row, false));
    // From empty to an empty text writes nothing either.
    CValueArray emptyName = row;
    emptyName[size_t(Index(devices, "IPAddress"))] = CComVariant();
    CValueArray emptyText = emptyName;
    emptyText[size_t(Index(devices, "IPAddress"))] = "";
    EXPECT_EQ(devices.BuildUpdate(emptyName, emptyText, arrays, updateParams), "");
}

TEST_F(TableObjects, LiteralsAreLocaleFreeAndFloatsTravelAsParameters)
{
    EXPECT_EQ(FormatSqlValue(CComVariant(0.1)), "0.100000000000000");
    EXPECT_EQ(FormatSqlValue(CComVariant(1.5)), "1.500000000000000");
    EXPECT_EQ(FormatSqlValue(CComVariant(true)), "-1");
    EXPECT_EQ(FormatSqlValue(CComVariant()), "NULL");
    EXPECT_EQ(FormatSqlValue(CComVariant("a'b")), "'a''b'");
    EXPECT_THROW(FormatSqlValue(Null()), COLEDBException);

    CDataAccessBase& conversions = *m_tables.FindTable("Conversions");
    CValueArray old = NewRow(conversions);
    CValueArray row = old;
    row[0] = 5;
    row[1] = 1;
    row[2] = "Tenth";
    row[3] = 0;
    row[size_t(Index(conversions, "LowEU"))] = 0.1;
    std::vector<int> arrays;
    CCommandParams params;
    const std::string sql = conversions.BuildInsert(old, row, arrays, params);
    EXPECT_NE(sql.find("[LowEU]"), std::string::npos);
    EXPECT_EQ(sql.find("0.1"), std::string::npos);
    EXPECT_TRUE(conversions.SaveRow(*m_session, old, row, true));
    EXPECT_EQ(configdbtest::Query(*m_session, u"SELECT LowEU FROM Conversions WHERE ID = 5")[0][0],
              db::CDbValue::Double(0.1));
}

TEST_F(TableObjects, TextParameterIsSentUnchanged)
{
    CDataAccessBase& devices = *m_tables.FindTable("Devices");
    CValueArray old = NewRow(devices);
    CValueArray row = old;
    row[0] = 7;
    row[1] = 1;
    row[2] = "O'Neil";
    row[3] = 0;
    ASSERT_TRUE(devices.SaveRow(*m_session, old, row, true));
    EXPECT_EQ(configdbtest::Query(*m_session, u"SELECT Name FROM Devices WHERE ID = 7")[0][0],
              db::CDbValue::Text(u"O'Neil"));

    // A row deleted by its key as a parameter: a key that is no number
    // matches no row and can't widen the statement.
    CValueArray hostile = row;
    hostile[size_t(Index(devices, "ID"))] = "7 ) OR ( 1 = 1";
    EXPECT_TRUE(devices.DeleteRow(*m_session, hostile));
    EXPECT_EQ(configdbtest::Query(*m_session, u"SELECT COUNT(*) FROM Devices WHERE ID = 7")[0][0],
              db::CDbValue::Integer(1));
    EXPECT_TRUE(devices.DeleteRow(*m_session, row));
    EXPECT_EQ(configdbtest::Query(*m_session, u"SELECT COUNT(*) FROM Devices WHERE ID = 7")[0][0],
              db::CDbValue::Integer(0));
}

// Every table of the model: rows read into value arrays come back as
// written, NULL columns and references holding 0 as VT_EMPTY, Booleans
// -1/0, unnamed columns VT_NULL; saving them unchanged writes nothing.
// Rows kept compactly give the same values, column by column and whole.
TEST_F(TableObjects, RowsOfEveryTableReadAndWriteBackUnchanged)
{
    ASSERT_EQ(Run(u"INSERT INTO Devices (ID, ParentID, Name, Sequence, Simulate, Parameters) VALUES (7, 1, 'D', 3, -1, "
                  u"NULL)"),
              S_OK);
    ASSERT_EQ(
        Run(u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (11, 7, NULL, 'F', 1)"),
        S_OK);
    ASSERT_EQ(Run(u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, Description) VALUES (101, 11, "
                  u"'I', 2, 1, 'd')"),
              S_OK);
    ASSERT_EQ(
        Run(u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Conversion) VALUES (102, 7, 'J', 2, NULL)"),
        S_OK);
    ASSERT_EQ(
        Run(u"INSERT INTO Conversions (ID, ParentID, Name, Sequence, HighEU, LowEU) VALUES (31, 1, 'C', 4, 2.5, '7')"),
        S_OK);

    for (CDataAccessBase* table : m_tables.GetTableList()) {
        if (table->IsClone() || table->GetKind() == DAB_KIND_ROOT) continue;
        SCOPED_TRACE(table->GetOwnName());
        std::vector<CValueArray> rows;
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
        CCompactRowBuilder builder;
        for (bool more = table->OpenAll(*m_session); more; more = table->MoveNext()) {
            CValueArray row;
            ASSERT_TRUE(table->ReadRow(row));
            ASSERT_TRUE(table->ReadRow(builder));
            const CCompactRow compact = builder.Build();
            ASSERT_EQ(compact.GetColumnCount(), count);
            CValueArray fromCompact;
            compact.ToValues(columns, count, fromCompact);
            EXPECT_TRUE(fromCompact == row);
            for (ULONG i = 0; i < count; ++i) EXPECT_TRUE(compact.GetValue(i, columns[i]) == row[i]) << i;
            rows.push_back(row);
        }
        table->Close();
        for (const CValueArray& row : rows) EXPECT_FALSE(table->SaveRow(*m_session, row, row, false));
    }

    CDataAccessBase& devices = *m_tables.FindTable("Devices");
    ASSERT_TRUE(devices.OpenAll(*m_session));
    CValueArray device;
    ASSERT_TRUE(devices.ReadRow(device));
    devices.Close();
    EXPECT_TRUE(device[size_t(Index(devices, "Simulate"))] == CComVariant(true));
    EXPECT_TRUE(device[size_t(Index(devices, "UseTemplateSimple"))] == CComVariant(false));
    EXPECT_EQ(device[size_t(Index(devices, "Parameters"))].vt, VT_EMPTY);
    EXPECT_TRUE(device[size_t(Index(devices, "TCPPort"))] == CComVariant(502));

    CDataAccessBase& items = *m_tables.FindTable("DataItems");
    ASSERT_TRUE(items.OpenAll(*m_session));
    CValueArray item;
    ASSERT_TRUE(items.ReadRow(item));
    items.Close();
    EXPECT_EQ(item[8].vt, VT_NULL); // VectorLowerBound is never read
    EXPECT_TRUE(item[size_t(Index(items, "Conversion"))] == CComVariant(1));
    EXPECT_EQ(item[size_t(Index(items, "EUUnits"))].vt, VT_EMPTY);
    EXPECT_TRUE(item[size_t(Index(items, "Description"))] == CComVariant("d"));

    CDataAccessBase& folders = *m_tables.FindTable("Folders");
    ASSERT_TRUE(folders.OpenWhere(*m_session, CComVariant(7), CComVariant()));
    CValueArray folder;
    ASSERT_TRUE(folders.ReadRow(folder));
    EXPECT_FALSE(folders.MoveNext());
    folders.Close();
    EXPECT_EQ(folder[2].vt, VT_EMPTY);

    // An update writes only what changed, and a reference set back to
    // empty becomes NULL.
    CValueArray changed = item;
    changed[size_t(Index(items, "Conversion"))] = CComVariant();
    changed[size_t(Index(items, "Description"))] = "new";
    EXPECT_TRUE(items.SaveRow(*m_session, item, changed, false));
    auto stored = configdbtest::Query(
        *m_session, u"SELECT Conversion, Description, VectorLowerBound FROM DataItems WHERE ID = 101");
    EXPECT_TRUE(stored[0][0].IsNull());
    EXPECT_EQ(stored[0][1], db::CDbValue::Text(u"new"));
    EXPECT_EQ(stored[0][2], db::CDbValue::Integer(0));
}

// A saved row is kept with each value as it was, whatever its column: a
// reference holding 0 stays 0 (read from the database it would be empty),
// a number in a text column stays a number. Kinds it can't keep exactly
// are refused.
TEST(CompactRow, SavedValuesComeBackExactly)
{
    DAB_COLUMN_INFO reference;
    reference.name = "Conversion";
    reference.refTable = "Conversions";
    reference.binding.wType = DBTYPE_I4;
    DAB_COLUMN_INFO text;
    text.name = "Name";
    text.binding.wType = DBTYPE_STR;
    const CComVariant date(45000.25, VT_DATE);
    const CValueArray kept = {
        CComVariant(),      Null(),           CComVariant(0), CComVariant(-7), CComVariant(true),
        CComVariant(false), CComVariant(0.1), date,           CComVariant(""), CComVariant("O'Neil \xc3\xbc")};
    const std::vector<const DAB_COLUMN_INFO*> columns = {&reference, &text};
    for (const DAB_COLUMN_INFO* column : columns) {
        SCOPED_TRACE(column->name);
        CCompactRowBuilder builder;
        for (const CComVariant& value : kept) ASSERT_TRUE(builder.AddExact(value));
        const CCompactRow row = builder.Build();
        ASSERT_EQ(row.GetColumnCount(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const CComVariant back = row.GetValue(i, *column);
            EXPECT_EQ(back.vt, kept[i].vt) << i;
            EXPECT_TRUE(back == kept[i]) << i;
        }
    }

    // Integers as read come back whole, small or not.
    DAB_COLUMN_INFO number;
    number.name = "HighEU";
    number.binding.wType = DBTYPE_R8;
    CCompactRowBuilder read;
    for (LONGLONG value : {LONGLONG(-5), LONGLONG(INT32_MIN), LONGLONG(INT32_MAX) + 1, LONGLONG(5'000'000'000)})
        read.Add(db::CDbValue::Integer(value));
    const CCompactRow readRow = read.Build();
    EXPECT_TRUE(readRow.GetValue(0, number) == CComVariant(-5.0));
    EXPECT_TRUE(readRow.GetValue(1, number) == CComVariant(double(INT32_MIN)));
    EXPECT_TRUE(readRow.GetValue(2, number) == CComVariant(2147483648.0));
    EXPECT_TRUE(readRow.GetValue(3, number) == CComVariant(5e9));

    CComVariant nullText;
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    CComVariant oddBoolean;
    oddBoolean.vt = VT_BOOL;
    oddBoolean.boolVal = 5;
    for (const CComVariant& refused : {CComVariant(short(3)), CComVariant(1.5f), nullText, oddBoolean}) {
        CCompactRowBuilder builder;
        EXPECT_FALSE(builder.AddExact(refused)) << refused.vt;
    }
}

TEST_F(TableObjects, RowCountAndFailures)
{
    EXPECT_EQ(m_tables.FindTable("Conversions")->GetRowCount(*m_session), 1);
    EXPECT_EQ(m_tables.FindTable("Folders_2")->GetRowCount(*m_session), -1);
    // A statement that fails raises the exception with the provider's record.
    CDataAccessBase& devices = *m_tables.FindTable("Devices");
    try {
        devices.OpenQuery(*m_session, "SELECT nothing FROM nowhere");
        FAIL();
    } catch (const COLEDBException& e) {
        EXPECT_EQ(e.GetFullText(false), "Can't open rowset.\r\n");
        EXPECT_FALSE(e.GetErrorRecords().empty());
    }
    CValueArray old = NewRow(devices);
    CValueArray row = old;
    row[0] = 1; // no such AddressSpaceRoot parent: the key check refuses
    row[1] = 99;
    row[2] = "X";
    row[3] = 0;
    EXPECT_THROW(devices.SaveRow(*m_session, old, row, true), COLEDBException);
}

TEST(ResolveResourceName, MarkerForms)
{
    EXPECT_EQ(ResolveResourceName("%RESOURCE_ID%=40508"), "Address Space");
    EXPECT_EQ(ResolveResourceName("x%RESOURCE_ID%= 40508 "), "Address Space");
    EXPECT_EQ(ResolveResourceName("%RESOURCE_ID%=12345"), "Error - string not found");
    EXPECT_EQ(ResolveResourceName("before %RESOURCE_ID%=abc"), "before %RESOURCE_ID%=abc");
    EXPECT_EQ(ResolveResourceName("Plain"), "Plain");
}
