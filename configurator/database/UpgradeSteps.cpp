/*
 * Brings older configuration databases to a newer table structure, with one class for each
 * starting structure. GetSchema gives the tables and columns that a step expects, mostly derived
 * from the current structure, and Upgrade changes the database through the session it is given.
 * The largest step, CDBUpgradeFrom2To3, replaces three folder tables by one that refers to itself,
 * merges three data-item tables and adds the template tables; CDBUpgradeFrom21To3 borrows it for
 * the same work. Its members map old IDs to new ones, so folders must be copied before data items,
 * and both before the ID sequences are written.
 */
#include "configurator/database/UpgradeSteps.h"

#include "configurator/database/COLEDBException.h"
#include "dbformat/schema/ConfigDbProcedures.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/win/WinString.h"

namespace configdb {

namespace {

// Statements are put together as narrow UTF-8 strings, while the session and the commands take
// UTF-16.
std::u16string U16(const std::string& s)
{
    return win::Utf8ToUtf16(s);
}

// The result refers to an element of the static list, so it stays valid and must be copied before
// it is changed.
const UpgradeTableSchema& Current(const std::string& table)
{
    for (const auto& t : CurrentStructure())
        if (t.table == table) return t;
    // An unknown name gives an empty schema with no table name instead of an error. It is static
    // so that the returned reference outlives the call.
    static const UpgradeTableSchema kNone;
    return kNone;
}

// The tables of the 0.0 structure, with or without the folders' loop columns.
std::vector<UpgradeTableSchema> Structure00(bool loopColumns)
{
    // Older structures are described by their differences from the current one. A change to a
    // table taken over with Current therefore also changes what the old steps expect of it.
    std::vector<UpgradeTableSchema> tables;
    for (const char* name : {"AddressSpaceRoot", "AlarmDefinitionsRoot", "ConversionsRoot", "DeviceParametersRoot",
                             "SimulationSignalsRoot", "Conversions", "DeviceParameters", "DigitalAlarmDefinitions",
                             "LimitAlarmDefinitions", "SimulationSignals", "IDSequences", "IntrinsicConversions"})
        tables.push_back(Current(name));
    // Cutting the current 22 columns to 17 takes off the five template columns that
    // CreateTemplateTables adds later.
    UpgradeTableSchema devices = Current("Devices");
    devices.columns.resize(17);
    tables.push_back(devices);
    // Data items were spread over four tables by depth, all with the columns of today's DataItems.
    for (const char* name : {"DataItems1", "DataItems2", "DataItems3", "DataItems4"})
        tables.push_back({name, Current("DataItems").columns});
    // There is no RecursiveParentID: the depth of a folder is given by its table, and ParentID in
    // Folders2 refers to a row of Folders1.
    std::vector<std::string> folder{"ID", "ParentID", "Name", "Sequence", "Simulate"};
    // The loop columns come last because CDBUpgradeFrom0To2 appends them with ALTER TABLE.
    if (loopColumns) {
        folder.push_back("LoopType");
        folder.push_back("LoopNumber");
    }
    for (const char* name : {"Folders1", "Folders2", "Folders3"}) tables.push_back({name, folder});
    return tables;
}

// The flag tells the two starting points of the table conversion apart: with bookkeeping,
// DeletedObjects and TableIDs exist already and are only updated; without it, CDBUpgradeFrom2To3
// creates them.
std::vector<UpgradeTableSchema> Structure11(bool bookkeeping)
{
    std::vector<UpgradeTableSchema> tables = Structure00(true);
    tables.push_back(Current("DBVersions"));
    if (bookkeeping) {
        tables.push_back(Current("DeletedObjects"));
        tables.push_back(Current("TableIDs"));
    }
    return tables;
}

// Column types of the configuration tables in SQLite: a Yes/No column
// (-1 or 0), a text of at most n characters.
std::string Bit(const char* name, bool yes)
{
    // True is -1, as in a VARIANT_BOOL. NULL also passes, since SQLite rejects a row only when a
    // CHECK is false. Bit("Blink", false) gives "[Blink] INTEGER DEFAULT 0 CHECK ([Blink] IN (0,
    // -1))".
    return std::string("[") + name + "] INTEGER DEFAULT " + (yes ? "-1" : "0") + " CHECK ([" + name + "] IN (0, -1))";
}
// The rest argument replaces the whole default clause, so a caller that wants NOT NULL must give
// its own default. NOCASE also governs the UNIQUE constraints on the column: "Pump" and "PUMP"
// under one parent count as the same name. The length is counted in characters, and NULL passes
// the check.
std::string Text(const char* name, int n, const char* rest = "DEFAULT NULL")
{
    return std::string("[") + name + "] TEXT " + rest + " COLLATE NOCASE CHECK (length([" + name +
           "]) <= " + std::to_string(n) + ")";
}

// A data-item table with its keys and references.
std::string DataItemTable(const std::string& table, const std::string& parent, bool offset)
{
    // The position of each entry becomes the ordinal by which kDataItemsMap binds the column, so
    // entries must not be reordered; the address, for example, is the 28th in both.
    const std::string columns[] = {
        "[ID] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [PrimaryKey] PRIMARY KEY",
        "[ParentID] INTEGER NOT NULL DEFAULT 0",
        Text("Name", 50, "NOT NULL DEFAULT 'NewDataItem'"),
        "[Sequence] INTEGER NOT NULL DEFAULT 0",
        Bit("Monitor", false),
        Bit("Simulate", false),
        "[SimulationSignal] INTEGER DEFAULT NULL",
        Bit("Vector", false),
        "[VectorLowerBound] INTEGER DEFAULT 0",
        "[VectorNumElements] INTEGER DEFAULT 20",
        Bit("Manual", false),
        Text("ManualValue", 255),
        Bit("UseConversion", true),
        "[Conversion] INTEGER DEFAULT 1",
        Text("EUUnits", 50),
        Text("Description", 50),
        Text("CloseLabel", 50),
        Text("OpenLabel", 50),
        Text("DefDisplay", 50),
        "[FgColor] INTEGER DEFAULT NULL",
        "[BkColor] INTEGER DEFAULT NULL",
        Bit("Blink", false),
        Text("BmpFile", 50),
        Text("SoundFile", 50),
        Text("HTMLFile", 50),
        Text("AVIFile", 50),
        "[LocationType] INTEGER DEFAULT 4",
        offset ? "[StartingAddressOffset] INTEGER DEFAULT 0" : "[StartingAddress] INTEGER DEFAULT 1",
        Bit("BitField", false),
        "[BitNumber] INTEGER DEFAULT NULL",
        "[BitCount] INTEGER DEFAULT 1",
        "[ModbusType] INTEGER DEFAULT 7",
        "[DataLength] INTEGER DEFAULT 10",
        Bit("GenerateAlarms", false),
        Text("MessagePrefix", 50),
        "[DigitalAlarmDefinition] INTEGER DEFAULT NULL",
        "[LimitAlarmDefinition] INTEGER DEFAULT NULL",
    };
    std::string sql = "CREATE TABLE [" + table + "] (";
    // The comma after the last column is right, because the table constraints follow.
    for (const auto& c : columns) sql += c + ", ";
    // SQLite has no ALTER TABLE ... ADD CONSTRAINT: the constraints are part
    // of the table from its creation.
    sql += "CONSTRAINT [" + table + "NameAndParent] UNIQUE ([ParentID], [Name]), ";
    // Deleting a parent row deletes its items where foreign keys are enforced. The references that
    // follow have no such clause, so a conversion, signal or alarm definition still in use cannot
    // be deleted.
    sql += "CONSTRAINT [" + table + "Parent] FOREIGN KEY ([ParentID]) REFERENCES [" + parent +
           "] ([ID]) ON DELETE CASCADE, ";
    sql += "CONSTRAINT [" + table + "Conversion] FOREIGN KEY ([Conversion]) REFERENCES [Conversions] ([ID]), ";
    sql += "CONSTRAINT [" + table +
           "SimulationSignal] FOREIGN KEY ([SimulationSignal]) REFERENCES [SimulationSignals] ([ID]), ";
    sql += "CONSTRAINT [" + table +
           "LimitAlarmDef] FOREIGN KEY ([LimitAlarmDefinition]) REFERENCES [LimitAlarmDefinitions] ([ID]), ";
    sql += "CONSTRAINT [" + table +
           "DigitalAlarmDef] FOREIGN KEY ([DigitalAlarmDefinition]) REFERENCES [DigitalAlarmDefinitions] ([ID])";
    // Without a rowid, SQLite does not number an INTEGER PRIMARY KEY by itself: an insert must
    // give its ID, or the default 0 is taken, which works for one row only.
    return sql + ") STRICT, WITHOUT ROWID";
}

// Sequence is unique in the whole table, not for each parent. A row needs a parent in
// TemplatesRoot, where CreateTemplateTables puts the single row 1.
std::string TemplateRootTable(const std::string& table)
{
    return "CREATE TABLE [" + table +
           "] ([ID] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [PrimaryKey] PRIMARY KEY, "
           "[ParentID] INTEGER NOT NULL DEFAULT 0 REFERENCES [TemplatesRoot]([ID]) ON DELETE CASCADE, " +
           Text("Name", 50, "NOT NULL DEFAULT 'NewTemplate'") +
           ", [Sequence] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [Sequence] UNIQUE, " + Text("Description", 255) +
           ") STRICT, WITHOUT ROWID";
}

// Makes Folders with the device columns and the template folder tables without them. The device
// columns come last, so the first eight ordinals are the same in both forms.
std::string FolderTable(const std::string& table, const std::string& parent, bool deviceColumns)
{
    std::string sql = "CREATE TABLE [" + table +
                      "] ([ID] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [PrimaryKey] PRIMARY KEY, "
                      "[ParentID] INTEGER NOT NULL DEFAULT 0 REFERENCES [" +
                      parent + "]([ID]) ON DELETE CASCADE, [RecursiveParentID] INTEGER DEFAULT NULL, " +
                      Text("Name", 50, "NOT NULL DEFAULT 'NewFolder'") +
                      ", [Sequence] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [Sequence] UNIQUE, " +
                      Bit("Simulate", false) + ", [LoopType] INTEGER DEFAULT NULL, [LoopNumber] INTEGER DEFAULT NULL, ";
    if (deviceColumns)
        sql +=
            Bit("UseTemplateSimple", false) +
            ", [TemplateIDSimple] INTEGER DEFAULT NULL REFERENCES [Template1FoldersRoot]([ID]) ON DELETE NO ACTION, " +
            Bit("UseTemplateParam", false) +
            ", [TemplateIDParam] INTEGER DEFAULT NULL REFERENCES [Template2FoldersRoot]([ID]) ON DELETE NO ACTION, "
            "[StartingAddressBase] INTEGER DEFAULT 0, ";
    // Names are unique within an enclosing folder. SQLite treats NULLs in a UNIQUE constraint as
    // different, so folders without an enclosing one, such as the top folders of two devices, may
    // have equal names. Deleting a folder deletes the folders inside it.
    sql += "CONSTRAINT [" + table + "NameAndParent] UNIQUE ([RecursiveParentID], [Name]), CONSTRAINT [" + table +
           "RecursiveParent] FOREIGN KEY ([RecursiveParentID]) REFERENCES [" + table +
           "] ([ID]) ON DELETE CASCADE ON UPDATE CASCADE) STRICT, WITHOUT ROWID";
    return sql;
}

// Serves statements built from fixed names only; values read from rows go to ExecuteSql as
// parameters.
void Sql(db::CSession& session, const std::string& statement)
{
    ExecuteSql(session, U16(statement));
}

// A query of the upgrade; failures are COLEDBException with 50413.
std::unique_ptr<db::CRowset> Query(db::CSession& session, const std::string& sql)
{
    db::CCommand command(session);
    command.SetCommandText(U16(sql));
    std::unique_ptr<db::CRowset> rowset;
    HRESULT hr = command.Execute(rowset);
    // Success without a rowset counts as a failure too. E_FAIL then stands in for hr, which would
    // be a success code.
    if (FAILED(hr) || !rowset) ThrowOleDbError(&command, FAILED(hr) ? hr : E_FAIL, 50413);
    return rowset;
}

// Must be called before the first row is read. A failure throws, so a loop cannot take an error
// for the end of the rows.
bool Next(db::CRowset& rowset)
{
    HRESULT hr = rowset.MoveNext();
    if (FAILED(hr)) ThrowOleDbError(&rowset, hr, 50413);
    return hr == S_OK;
}

// Ordinals start at 1 and follow the order of the SELECT list.
db::CDbValue Value(db::CRowset& rowset, DBORDINAL ordinal)
{
    db::CDbValue value;
    HRESULT hr = rowset.GetValue(ordinal, value);
    if (FAILED(hr)) ThrowOleDbError(&rowset, hr, 50413);
    return value;
}

// NULL and values that are not integers read as 0.
LONG Integer(const db::CDbValue& v)
{
    return v.Type() == db::DbValueType::Integer ? LONG(v.GetInteger()) : 0;
}

// A value bound by value only: NULL reads as zero.
db::CDbValue ValueOnly(const db::CDbValue& v)
{
    return v.IsNull() ? db::CDbValue::Integer(0) : v;
}

// Run by both steps that end at 3.1; it touches only the row that CreateTemplateTables inserts.
constexpr char kTemplatesRootName[] =
    "UPDATE [TemplatesRoot] \t\tSET [Name] = '%RESOURCE_ID%=40509' \t\tWHERE [ID] = 1";

} // namespace

// ---- Schemas ----

std::vector<UpgradeTableSchema> CDBUpgradeFrom3aTo31::GetSchema() const
{
    // A copy, so the shared current structure stays unchanged. The two extra columns stand at the
    // end and are the ones that this step drops.
    std::vector<UpgradeTableSchema> tables = CurrentStructure();
    for (auto& t : tables)
        if (t.table == "Template1FoldersRoot" || t.table == "Template2FoldersRoot") {
            t.columns.push_back("LoopType");
            t.columns.push_back("LoopNumber");
        }
    return tables;
}
std::vector<UpgradeTableSchema> CDBUpgradeFrom3To31::GetSchema() const
{
    // The structure is already the current one: this step changes a row and no table.
    return CurrentStructure();
}
std::vector<UpgradeTableSchema> CDBUpgradeFrom2To3::GetSchema() const
{
    return Structure11(false);
}
std::vector<UpgradeTableSchema> CDBUpgradeFrom21To3::GetSchema() const
{
    return Structure11(true);
}
std::vector<UpgradeTableSchema> CDBUpgradeFrom1To2::GetSchema() const
{
    return Structure00(true);
}
std::vector<UpgradeTableSchema> CDBUpgradeFrom0To2::GetSchema() const
{
    return Structure00(false);
}

// ---- Small steps ----

bool CDBUpgradeFrom3aTo31::Upgrade(db::CSession& session, int providerId)
{
    // Another provider gets false before any statement has run; the other steps here begin the
    // same way.
    if (providerId != 1) return false;
    Sql(session, kTemplatesRootName);
    // Four statements, since SQLite drops one column at a time. Afterwards both tables have the
    // columns of the current structure.
    for (const char* table : {"Template1FoldersRoot", "Template2FoldersRoot"})
        for (const char* column : {"LoopType", "LoopNumber"})
            Sql(session, std::string("ALTER TABLE ") + table + " DROP COLUMN " + column);
    return true;
}

bool CDBUpgradeFrom3To31::Upgrade(db::CSession& session, int providerId)
{
    if (providerId != 1) return false;
    Sql(session, kTemplatesRootName);
    return true;
}

bool CDBUpgradeFrom0To2::Upgrade(db::CSession& session, int providerId)
{
    if (providerId != 1) return false;
    // One column per statement in SQLite.
    for (const char* table : {"Folders1", "Folders2", "Folders3"}) {
        // Existing rows read the default 0 at once. The result is the structure that
        // Structure00(true) describes.
        Sql(session, std::string("ALTER TABLE ") + table + " ADD COLUMN LoopType INTEGER DEFAULT 0");
        Sql(session, std::string("ALTER TABLE ") + table + " ADD COLUMN LoopNumber INTEGER DEFAULT 0");
    }
    return true;
}

bool CDBUpgradeFrom21To3::Upgrade(db::CSession& session, int providerId)
{
    if (providerId != 1) return false;
    // The same object must do both calls below, because CreateTemplateTables leaves in its members
    // the next IDs that UpdateIDSequences writes. The cast gives null if the step is not found or
    // is of another class.
    auto* conversion = dynamic_cast<CDBUpgradeFrom2To3*>(m_manager.FindStep("CDBUpgradeFrom2To3"));
    if (conversion == nullptr || !conversion->CreateTemplateTables(session)) return false;
    conversion->UpdateIDSequences(session);
    // TableIDs exists already in this structure, so its rows are adjusted instead of the table
    // being created.
    UpdateTableIDs(session);
    return true;
}

void CDBUpgradeFrom21To3::UpdateTableIDs(db::CSession& session)
{
    // Registers the eleven tables that the conversion adds or renames; each ID is left to the
    // table to assign.
    for (const char* table : {"Folders", "DataItemsRoot", "DataItems", "Template1FoldersRoot", "Template2FoldersRoot",
                              "Template1Folders", "Template2Folders", "Template1DataItemsRoot",
                              "Template2DataItemsRoot", "Template1DataItems", "Template2DataItems"})
        Sql(session, std::string("INSERT INTO [TableIDs] (TableName) VALUES ('") + table + "')");
    // Takes out the seven numbered tables, which no longer exist under these names.
    for (const char* table :
         {"Folders1", "Folders2", "Folders3", "DataItems1", "DataItems2", "DataItems3", "DataItems4"})
        Sql(session, std::string("DELETE FROM [TableIDs] WHERE [TableName] = '") + table + "'");
}

// ---- The table conversion ----

bool CDBUpgradeFrom2To3::Upgrade(db::CSession& session, int providerId)
{
    if (providerId != 1) return false;
    // The tables come first because UpdateIDSequences needs the counters from the copying, and
    // TableIDs precedes DeletedObjects because the latter refers to it.
    if (!CreateTemplateTables(session)) return false;
    CreateTableIDs(session);
    CreateDeletedObjects(session);
    UpdateIDSequences(session);
    return true;
}

bool CDBUpgradeFrom2To3::CreateTemplateTables(db::CSession& session)
{
    // The object can be used more than once. Rows left from an earlier run would map old parents
    // to IDs of another database.
    for (auto& level : m_folders) level = CLevelMap();
    for (auto& level : m_items) level = CLevelMap();
    m_nextFolderID = m_nextDataItemID = 0;

    Sql(session, "CREATE TABLE [TemplatesRoot] ([ID] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [PrimaryKey] PRIMARY KEY, "
                 "[ParentID] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [ParentID] REFERENCES [AddressSpaceRoot]([ID]), " +
                     Text("Name", 50, "NOT NULL") +
                     ", [Sequence] INTEGER NOT NULL DEFAULT 0 CONSTRAINT [Sequence] UNIQUE) STRICT, WITHOUT ROWID");
    // With foreign keys enforced, this row needs row 1 in AddressSpaceRoot, and the template root
    // rows in turn need this one as their parent.
    Sql(session, "INSERT INTO [TemplatesRoot] (ID, ParentID, Name, Sequence) VALUES (1, 1, '%RESOURCE_ID%=2028', 1)");
    Sql(session, TemplateRootTable("Template1FoldersRoot"));
    Sql(session, TemplateRootTable("Template2FoldersRoot"));
    Sql(session, FolderTable("Template1Folders", "Template1FoldersRoot", false));
    Sql(session, FolderTable("Template2Folders", "Template2FoldersRoot", false));
    Sql(session, DataItemTable("Template1DataItemsRoot", "Template1FoldersRoot", false));
    Sql(session, DataItemTable("Template1DataItems", "Template1Folders", false));
    // The last argument turns StartingAddress into StartingAddressOffset for the Template2 tables
    // only.
    Sql(session, DataItemTable("Template2DataItemsRoot", "Template2FoldersRoot", true));
    Sql(session, DataItemTable("Template2DataItems", "Template2Folders", true));

    // Devices: one column per ALTER TABLE in SQLite.
    Sql(session, "ALTER TABLE [Devices] ADD COLUMN " + Bit("UseTemplateSimple", false));
    // With foreign keys on, SQLite accepts an added column with REFERENCES only if its default is
    // NULL.
    Sql(session, "ALTER TABLE [Devices] ADD COLUMN [TemplateIDSimple] INTEGER DEFAULT NULL "
                 "REFERENCES [Template1FoldersRoot]([ID]) ON DELETE NO ACTION");
    Sql(session, "ALTER TABLE [Devices] ADD COLUMN " + Bit("UseTemplateParam", false));
    Sql(session, "ALTER TABLE [Devices] ADD COLUMN [TemplateIDParam] INTEGER DEFAULT NULL "
                 "REFERENCES [Template2FoldersRoot]([ID]) ON DELETE NO ACTION");
    // The five additions must run in this order to become ordinals 18 to 22 of kDevicesMap.
    Sql(session, "ALTER TABLE [Devices] ADD COLUMN [StartingAddressBase] INTEGER DEFAULT 0");

    Sql(session, FolderTable("Folders", "Devices", true));
    // Renaming keeps the rows and their IDs, so these items take no part in CopyDataItems, which
    // starts with DataItems2.
    HRESULT hr = session.RenameTable(u"DataItems1", u"DataItemsRoot");
    if (FAILED(hr)) ThrowOleDbError(&session, hr, 50413);
    Sql(session, DataItemTable("DataItems", "Folders", false));

    // Data items look up the new IDs of their folders, so folders are copied first. The old tables
    // are the source of both copies and go last.
    CopyFolders(session);
    CopyDataItems(session);
    DropOldTables(session);
    return true;
}

void CDBUpgradeFrom2To3::CopyFolders(db::CSession& session)
{
    // Each level goes on from the counter of the one before, so IDs are unique in the merged
    // table. With three rows in Folders1, two in Folders2 and none in Folders3, the IDs are 11 to
    // 13 and 14 to 15, and the next free ID is 16.
    m_folders[0].counter = 10;
    CopyFolderLevel(session, "Folders1", m_folders[0], nullptr);
    m_folders[1].counter = m_folders[0].counter;
    CopyFolderLevel(session, "Folders2", m_folders[1], &m_folders[0]);
    m_folders[2].counter = m_folders[1].counter;
    CopyFolderLevel(session, "Folders3", m_folders[2], &m_folders[1]);
    m_nextFolderID = m_folders[2].counter + 1;
}

void CDBUpgradeFrom2To3::CopyFolderLevel(db::CSession& session, const char* table, CLevelMap& level,
                                         const CLevelMap* parent)
{
    auto rows = Query(session, std::string("SELECT\t[ID], [ParentID], [Name], [Sequence], \t\t\t\t[Simulate], "
                                           "[LoopType], [LoopNumber] \t\tFROM [") +
                                   table + "]");
    while (Next(*rows)) {
        const LONG oldID = Integer(Value(*rows, 1));
        const LONG oldParent = Integer(Value(*rows, 2));
        // On the first level the old parent is the device itself, and the enclosing folder is
        // written as NULL.
        LONG device = oldParent;
        LONG enclosing = 0;
        if (parent) {
            // The map holds the new ID and the device for each old ID. If old folder 3 on device 7
            // became 11, a Folders2 row with parent 3 gets device 7 and enclosing folder 11. A
            // parent that is not in the map gives 0 for both.
            auto it = parent->rows.find(oldParent);
            device = it == parent->rows.end() ? 0 : it->second.second;
            enclosing = it == parent->rows.end() ? 0 : it->second.first;
        }
        const LONG newID = ++level.counter;
        // Recorded for the next folder level and for the data items of this one.
        level.rows[oldID] = {newID, device};
        db::CDbValue name = Value(*rows, 3);
        // Sequence takes the new ID, because it must be unique in the merged table and the old
        // tables were numbered separately. A NULL name becomes an empty text, since Name is NOT
        // NULL.
        ExecuteSql(session,
                   u"INSERT INTO [Folders] (ID, ParentID, RecursiveParentID, Name, Sequence, Simulate, LoopType, "
                   u"LoopNumber, UseTemplateSimple, TemplateIDSimple, UseTemplateParam, TemplateIDParam, "
                   u"StartingAddressBase) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, 0, NULL, 0)",
                   {db::CDbValue::Integer(newID), db::CDbValue::Integer(device),
                    parent ? db::CDbValue::Integer(enclosing) : db::CDbValue::Null(),
                    name.IsNull() ? db::CDbValue::Text(u"") : name, db::CDbValue::Integer(newID),
                    ValueOnly(Value(*rows, 5)), ValueOnly(Value(*rows, 6)), ValueOnly(Value(*rows, 7))});
    }
}

void CDBUpgradeFrom2To3::CopyDataItems(db::CSession& session)
{
    // The first new ID is 101. Item tables are one level ahead of folder tables: DataItems2 hangs
    // from Folders1, DataItems3 from Folders2 and DataItems4 from Folders3.
    m_items[0].counter = 100;
    CopyDataItemLevel(session, "DataItems2", m_items[0], m_folders[0]);
    m_items[1].counter = m_items[0].counter;
    CopyDataItemLevel(session, "DataItems3", m_items[1], m_folders[1]);
    m_items[2].counter = m_items[1].counter;
    CopyDataItemLevel(session, "DataItems4", m_items[2], m_folders[2]);
    m_nextDataItemID = m_items[2].counter + 1;
}

void CDBUpgradeFrom2To3::CopyDataItemLevel(db::CSession& session, const char* table, CLevelMap& level,
                                           const CLevelMap& parent)
{
    // The order is shared with kKeepsNull and with the fixed positions set further down, so a new
    // column must be added to both arrays at the same index.
    static const char* const kColumns[] = {"ID",
                                           "ParentID",
                                           "Name",
                                           "Sequence",
                                           "Monitor",
                                           "Simulate",
                                           "SimulationSignal",
                                           "Vector",
                                           "VectorLowerBound",
                                           "VectorNumElements",
                                           "Manual",
                                           "ManualValue",
                                           "UseConversion",
                                           "Conversion",
                                           "EUUnits",
                                           "Description",
                                           "CloseLabel",
                                           "OpenLabel",
                                           "DefDisplay",
                                           "FgColor",
                                           "BkColor",
                                           "Blink",
                                           "BMPFile",
                                           "SoundFile",
                                           "HTMLFile",
                                           "AVIFile",
                                           "LocationType",
                                           "StartingAddress",
                                           "BitField",
                                           "BitNumber",
                                           "BitCount",
                                           "ModbusType",
                                           "DataLength",
                                           "GenerateAlarms",
                                           "MessagePrefix",
                                           "DigitalAlarmDefinition",
                                           "LimitAlarmDefinition"};
    // Columns bound with a status keep their NULLs; the others read NULL as
    // zero, as do BitCount and VectorNumElements when written.
    static const bool kKeepsNull[] = {false, false, false, false, false, false, true,  false, false, false,
                                      false, true,  false, true,  true,  true,  true,  true,  true,  false,
                                      false, false, true,  true,  true,  true,  false, false, false, false,
                                      false, false, false, false, true,  true,  true};
    std::string select = "SELECT\t";
    std::u16string insert = u"INSERT INTO [DataItems] (";
    std::u16string markers;
    // One loop builds the column lists and the markers, so 37 columns always meet 37 question
    // marks.
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        select += std::string(i ? ", " : "") + "[" + kColumns[i] + "]";
        insert += (i ? u", " : u"") + U16(kColumns[i]);
        markers += i ? u", ?" : u"?";
    }
    insert += u") VALUES (" + markers + u")";
    auto rows = Query(session, select + " \t\tFROM [" + table + "]");
    while (Next(*rows)) {
        const LONG oldID = Integer(Value(*rows, 1));
        // Only the new folder ID is taken from the pair; an item does not store its device. A
        // folder that is not in the map gives 0.
        auto it = parent.rows.find(Integer(Value(*rows, 2)));
        const LONG parentID = it == parent.rows.end() ? 0 : it->second.first;
        const LONG newID = ++level.counter;
        level.rows[oldID] = {newID, parentID};
        std::vector<db::CDbValue> values;
        for (size_t i = 0; i < std::size(kColumns); ++i) {
            // The array counts from 0, the rowset from 1.
            db::CDbValue v = Value(*rows, DBORDINAL(i + 1));
            values.push_back(kKeepsNull[i] ? v : ValueOnly(v));
        }
        // The copied ID, parent and sequence are replaced by the new ones, which are valid in the
        // merged table.
        values[0] = db::CDbValue::Integer(newID);
        values[1] = db::CDbValue::Integer(parentID);
        values[3] = db::CDbValue::Integer(newID);
        if (values[2].IsNull()) values[2] = db::CDbValue::Text(u"");
        ExecuteSql(session, insert, std::move(values));
    }
}

void CDBUpgradeFrom2To3::DropOldTables(db::CSession& session)
{
    // Children go before parents: with foreign keys enforced, SQLite deletes the rows of a table
    // before dropping it, which rows still referring to them could prevent.
    for (const char* table : {"DataItems4", "DataItems3", "DataItems2", "Folders3", "Folders2", "Folders1"})
        Sql(session, std::string("DROP TABLE ") + table);
}

void CDBUpgradeFrom2To3::CreateTableIDs(db::CSession& session)
{
    // AUTOINCREMENT needs a rowid, so WITHOUT ROWID is left out here. In the new table the names
    // get IDs 1 to 18 in the order of the list.
    Sql(session, "CREATE TABLE [TableIDs] ([ID] INTEGER CONSTRAINT PrimaryKey PRIMARY KEY AUTOINCREMENT, " +
                     Text("TableName", 255, "NOT NULL") + " CONSTRAINT [TableName] UNIQUE) STRICT");
    for (const char* table :
         {"Conversions", "DataItems", "DataItemsRoot", "DeletedObjects", "DeviceParameters", "Devices",
          "DigitalAlarmDefinitions", "Folders", "LimitAlarmDefinitions", "SimulationSignals", "Template1DataItems",
          "Template1DataItemsRoot", "Template1Folders", "Template1FoldersRoot", "Template2DataItems",
          "Template2DataItemsRoot", "Template2Folders", "Template2FoldersRoot"})
        Sql(session, std::string("INSERT INTO [TableIDs] (TableName) VALUES ('") + table + "')");
}

void CDBUpgradeFrom2To3::CreateDeletedObjects(db::CSession& session)
{
    // The default is the local time in days since midnight of 30 December 1899, as in an OLE date:
    // noon on 1 January 1900 is 2.5.
    Sql(session, "CREATE TABLE DeletedObjects ([Sequence] INTEGER CONSTRAINT PrimaryKey PRIMARY KEY AUTOINCREMENT, "
                 "[TimeStamp] REAL NOT NULL DEFAULT (julianday('now', 'localtime') - 2415018.5), "
                 "[TableID] INTEGER NOT NULL DEFAULT 0 CONSTRAINT Fk_TableID_ID REFERENCES [TableIDs]([ID]) "
                 "ON DELETE CASCADE ON UPDATE CASCADE, [ID] INTEGER NOT NULL DEFAULT 0) STRICT");
    Sql(session, "CREATE INDEX [DeletedObjects_TimeStamp] ON DeletedObjects ([TimeStamp])");
    Sql(session, "CREATE INDEX [DeletedObjects_ID] ON DeletedObjects ([ID])");
    // Reports failure by its result, so it is turned into the same exception as a failed query.
    HRESULT hr = dbformat::CreateClearDeletedObjectsProc(session);
    if (FAILED(hr)) ThrowOleDbError(&session, hr, 50413);
}

void CDBUpgradeFrom2To3::AddSequencePair(db::CSession& session, const char* name, LONG value)
{
    // Each sequence has two rows with one value: "Folders" with 16 also gives "$Folders" with 16.
    for (const std::string& sequence : {std::string(name), "$" + std::string(name)})
        ExecuteSql(session, u"INSERT INTO IDSequences (ID, SeqName) VALUES (?,?)",
                   {db::CDbValue::Integer(value), db::CDbValue::Text(U16(sequence))});
}

void CDBUpgradeFrom2To3::UpdateIDSequences(db::CSession& session)
{
    // The sequences of DataItems1 follow the renamed table and keep their values, because its rows
    // kept their IDs.
    for (const char* prefix : {"", "$", "$Del$"})
        Sql(session, std::string("UPDATE [IDSequences] \t\tSET [SeqName] = '") + prefix +
                         "DataItemsRoot' \t\tWHERE [SeqName] ='" + prefix + "DataItems1'");
    // The values are one above the highest ID given out; with no old rows they are 11 and 101. The
    // template tables are new and empty, so theirs start at 1.
    AddSequencePair(session, "Folders", m_nextFolderID);
    AddSequencePair(session, "DataItems", m_nextDataItemID);
    for (const char* table :
         {"Template1FoldersRoot", "Template2FoldersRoot", "Template1Folders", "Template2Folders",
          "Template1DataItemsRoot", "Template2DataItemsRoot", "Template1DataItems", "Template2DataItems"})
        AddSequencePair(session, table, 1);
    // Three names for each of six tables; a name that is not there changes nothing. DataItems1 is
    // absent because its sequences were renamed above.
    for (const char* table : {"Folders1", "Folders2", "Folders3", "DataItems2", "DataItems3", "DataItems4"})
        for (const char* prefix : {"", "$", "$Del$"})
            Sql(session, std::string("DELETE FROM [IDSequences] \t\tWHERE ( [SeqName] = '") + prefix + table + "')");
}

} // namespace configdb
