// The driver's table accessors against the schema. The loaders bind by
// ordinal (SELECT *), so for every table the driver loads the accessor must
// bind one field per column of the template's table, in the column's order,
// the field named after the column and of its kind: a yes/no INTEGER as 16
// bits, another INTEGER as 32, a REAL as a double, a TEXT of n characters with
// room for all of them. A column the schema gains, loses or moves fails here.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbformat/template/ConfigDbTemplate.h"
#include "modbus_driver/tables/TableAccessors.h"
#include "modbus_driver/tests/CFixtureDatabase.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/WinString.h"

namespace {

// A field of a row struct, by place and size.
struct CField {
    // Byte distance from the start of the row. The test gets the same figure for a binding by
    // subtracting the row's address from pValue, and this is how the two are paired.
    size_t offset;
    // Must equal the binding's cbMaxLen, so a field at the right place but bound with another
    // width counts as no match.
    size_t size;
    // The column name the test expects for this field, unless the table's case maps the column to
    // another name.
    std::string name;
};

// The # operator turns the member's own spelling into the expected column name, so renaming a
// member of a row struct changes what the test compares. For a WCHAR array, sizeof gives the whole
// buffer in bytes, terminator included, which is the unit of cbMaxLen. An array that holds several
// columns can't use this macro and gets one hand-made entry per element.
#define FIELD(Row, field) (CField{offsetof(Row, field), sizeof(Row::field), #field})

// An accessor and the fields of its row.
struct CLayout {
    // Owns the row that the next member points into, so the layout must outlive each use of row
    // and of the accessor's bindings.
    std::unique_ptr<CAccessorBase> accessor;
    // Address zero for the offsets. It stays valid when a CLayout is moved, because the accessor
    // lives on the heap and only its owner changes.
    const void* row = nullptr;
    std::vector<CField> fields;
};

// Accessor is the type under test and fields describes its row. The caller must pass fields taken
// from the struct that GetRow() returns, or from one laid out alike, since offsets are all that
// link the two.
template <class Accessor> CLayout MakeLayout(std::vector<CField> fields)
{
    auto accessor = std::make_unique<Accessor>();
    // Taken before the return statement moves accessor away, after which the local pointer is
    // null.
    const void* row = &accessor->GetRow();
    return {std::move(accessor), row, std::move(fields)};
}

// The order of entries in this and the other field lists is free: the test looks a field up by
// offset and size, and takes the column order from the schema. A bound member that is left out
// here shows up as "(no field at offset N)".
std::vector<CField> ConversionFields()
{
    return {
        FIELD(CConversionRow, ID),       FIELD(CConversionRow, ParentID), FIELD(CConversionRow, Name),
        FIELD(CConversionRow, Sequence), FIELD(CConversionRow, Type),     FIELD(CConversionRow, LowEU),
        FIELD(CConversionRow, HighEU),   FIELD(CConversionRow, LowIR),    FIELD(CConversionRow, HighIR),
        FIELD(CConversionRow, Clamping), FIELD(CConversionRow, LowClamp), FIELD(CConversionRow, HighClamp),
    };
}

std::vector<CField> SimulationSignalFields()
{
    return {
        FIELD(CSimulationSignalRow, ID),        FIELD(CSimulationSignalRow, ParentID),
        FIELD(CSimulationSignalRow, Name),      FIELD(CSimulationSignalRow, Sequence),
        FIELD(CSimulationSignalRow, Type),      FIELD(CSimulationSignalRow, Position),
        FIELD(CSimulationSignalRow, Amplitude), FIELD(CSimulationSignalRow, Period),
        FIELD(CSimulationSignalRow, Phase),     FIELD(CSimulationSignalRow, Ratio),
        FIELD(CSimulationSignalRow, NumSteps),
    };
}

std::vector<CField> DigitalAlarmFields()
{
    return {
        FIELD(CDigitalAlarmDefinitionRow, ID),
        FIELD(CDigitalAlarmDefinitionRow, ParentID),
        FIELD(CDigitalAlarmDefinitionRow, Name),
        FIELD(CDigitalAlarmDefinitionRow, Sequence),
        FIELD(CDigitalAlarmDefinitionRow, UpdateRate),
        FIELD(CDigitalAlarmDefinitionRow, ReturnToNormalEnable),
        FIELD(CDigitalAlarmDefinitionRow, ReturnToNormalMessageBody),
        FIELD(CDigitalAlarmDefinitionRow, Enable),
        FIELD(CDigitalAlarmDefinitionRow, AlarmValue),
        FIELD(CDigitalAlarmDefinitionRow, MessageBody),
        FIELD(CDigitalAlarmDefinitionRow, Severity),
        FIELD(CDigitalAlarmDefinitionRow, AckRequired),
    };
}

// The sub-conditions' columns carry their level's name in front.
std::vector<CField> LimitAlarmFields()
{
    // The columns stored once per definition. The loop below adds five more for each of the four
    // levels, so the list ends with 8 + 4 * 5 = 28 fields.
    std::vector<CField> fields = {
        FIELD(CLimitAlarmDefinitionRow, ID),
        FIELD(CLimitAlarmDefinitionRow, ParentID),
        FIELD(CLimitAlarmDefinitionRow, Name),
        FIELD(CLimitAlarmDefinitionRow, Sequence),
        FIELD(CLimitAlarmDefinitionRow, UpdateRate),
        FIELD(CLimitAlarmDefinitionRow, ReturnToNormalEnable),
        FIELD(CLimitAlarmDefinitionRow, ReturnToNormalMessageBody),
        FIELD(CLimitAlarmDefinitionRow, Deadband),
    };
    // The position in this array is the index into SubConditions, so the names must stand in the
    // order of the row's elements.
    const char* const levels[] = {"LoLo", "Lo", "Hi", "HiHi"};
    using Sub = CLimitSubConditionColumns;
    for (size_t i = 0; i < std::size(levels); ++i) {
        // Start of element i within the whole row. For i = 2 that is the offset of SubConditions
        // plus two whole elements, the place of the "Hi" level.
        const size_t base = offsetof(CLimitAlarmDefinitionRow, SubConditions) + i * sizeof(Sub);
        // FIELD measures from the start of one sub-condition, so base is added to get the offset
        // in the row, and the level is put before the name. Severity of element 2 becomes
        // "HiSeverity".
        for (CField field : {FIELD(Sub, Enable), FIELD(Sub, Value), FIELD(Sub, MessageBody), FIELD(Sub, Severity),
                             FIELD(Sub, AckRequired)})
            fields.push_back({base + field.offset, field.size, levels[i] + field.name});
    }
    return fields;
}

// DiagnosticCode00 to DiagnosticCode20 are one array.
std::vector<CField> DeviceParametersFields()
{
    std::vector<CField> fields = {
        FIELD(CDeviceParametersRow, ID),
        FIELD(CDeviceParametersRow, ParentID),
        FIELD(CDeviceParametersRow, Name),
        FIELD(CDeviceParametersRow, Sequence),
        FIELD(CDeviceParametersRow, ReadCoilStatus_MaxCoils),
        FIELD(CDeviceParametersRow, ReadInputStatus_MaxInputs),
        FIELD(CDeviceParametersRow, ReadHoldingRegisters_MaxRegisters),
        FIELD(CDeviceParametersRow, ReadInputRegisters_MaxRegisters),
        FIELD(CDeviceParametersRow, Program484_Supported),
        FIELD(CDeviceParametersRow, Poll484_Supported),
        FIELD(CDeviceParametersRow, ProgramGeneral_Supported),
        FIELD(CDeviceParametersRow, PollGeneral_Supported),
        FIELD(CDeviceParametersRow, ForceMultipleCoils_MaxCoils),
        FIELD(CDeviceParametersRow, LoadMultipleRegisters_MaxRegisters),
        FIELD(CDeviceParametersRow, Program_BufferSize),
        FIELD(CDeviceParametersRow, ExtendedMemorySize),
        FIELD(CDeviceParametersRow, WordSwap),
        FIELD(CDeviceParametersRow, SwapBits),
    };
    // One entry per array element, because each element is bound to a column of its own; a single
    // FIELD for the array would have the size of all of them together and match no binding.
    for (size_t i = 0; i < kDiagnosticCodes; ++i) {
        const std::string number = std::to_string(i);
        // Pads the index to two digits as in the column names: 7 gives one zero and
        // "DiagnosticCode07", 12 gives none and "DiagnosticCode12". The count of zeros is
        // unsigned, so the index must stay below 100.
        fields.push_back({offsetof(CDeviceParametersRow, DiagnosticCode) + i * sizeof(SHORT), sizeof(SHORT),
                          "DiagnosticCode" + std::string(2 - number.size(), '0') + number});
    }
    return fields;
}

std::vector<CField> DeviceFields()
{
    return {
        FIELD(CDeviceRow, ID),
        FIELD(CDeviceRow, ParentID),
        FIELD(CDeviceRow, Name),
        FIELD(CDeviceRow, Sequence),
        FIELD(CDeviceRow, Simulate),
        FIELD(CDeviceRow, IPAddress),
        FIELD(CDeviceRow, TCPPort),
        FIELD(CDeviceRow, Address),
        FIELD(CDeviceRow, Type),
        FIELD(CDeviceRow, Parameters),
        FIELD(CDeviceRow, ReadTimeout),
        FIELD(CDeviceRow, WriteTimeout),
        FIELD(CDeviceRow, TimeoutsToSuspend),
        FIELD(CDeviceRow, SuspendPeriodBeforeRead),
        FIELD(CDeviceRow, SuspendPeriod),
        FIELD(CDeviceRow, MaxMergeBits),
        FIELD(CDeviceRow, MaxMergeWords),
        FIELD(CDeviceRow, UseTemplateSimple),
        FIELD(CDeviceRow, TemplateIDSimple),
        FIELD(CDeviceRow, UseTemplateParam),
        FIELD(CDeviceRow, TemplateIDParam),
        FIELD(CDeviceRow, StartingAddressBase),
    };
}

// Folders has the RecursiveParentID that Devices lacks, next to the ParentID both have. Its last
// five fields are named like those that end the device row.
std::vector<CField> FolderFields()
{
    return {
        FIELD(CFolderRow, ID),
        FIELD(CFolderRow, ParentID),
        FIELD(CFolderRow, RecursiveParentID),
        FIELD(CFolderRow, Name),
        FIELD(CFolderRow, Sequence),
        FIELD(CFolderRow, Simulate),
        FIELD(CFolderRow, LoopType),
        FIELD(CFolderRow, LoopNumber),
        FIELD(CFolderRow, UseTemplateSimple),
        FIELD(CFolderRow, TemplateIDSimple),
        FIELD(CFolderRow, UseTemplateParam),
        FIELD(CFolderRow, TemplateIDParam),
        FIELD(CFolderRow, StartingAddressBase),
    };
}

// Serves six tables: the root and folder items of the configuration and of both template kinds.
// The Template2 tables use another accessor but the same list, so that accessor's row must keep
// the layout of CDataItemRow; otherwise their offsets would match no field or the wrong one.
std::vector<CField> DataItemFields()
{
    return {
        FIELD(CDataItemRow, ID),
        FIELD(CDataItemRow, ParentID),
        FIELD(CDataItemRow, Name),
        FIELD(CDataItemRow, Sequence),
        FIELD(CDataItemRow, Monitor),
        FIELD(CDataItemRow, Simulate),
        FIELD(CDataItemRow, SimulationSignal),
        FIELD(CDataItemRow, Vector),
        FIELD(CDataItemRow, VectorLowerBound),
        FIELD(CDataItemRow, VectorNumElements),
        FIELD(CDataItemRow, Manual),
        FIELD(CDataItemRow, ManualValue),
        FIELD(CDataItemRow, UseConversion),
        FIELD(CDataItemRow, Conversion),
        FIELD(CDataItemRow, EUUnits),
        FIELD(CDataItemRow, Description),
        FIELD(CDataItemRow, CloseLabel),
        FIELD(CDataItemRow, OpenLabel),
        FIELD(CDataItemRow, DefDisplay),
        FIELD(CDataItemRow, FgColor),
        FIELD(CDataItemRow, BkColor),
        FIELD(CDataItemRow, Blink),
        FIELD(CDataItemRow, BMPFile),
        FIELD(CDataItemRow, SoundFile),
        FIELD(CDataItemRow, HTMLFile),
        FIELD(CDataItemRow, AVIFile),
        FIELD(CDataItemRow, LocationType),
        FIELD(CDataItemRow, StartingAddress),
        FIELD(CDataItemRow, BitField),
        FIELD(CDataItemRow, BitNumber),
        FIELD(CDataItemRow, BitCount),
        FIELD(CDataItemRow, ModbusType),
        FIELD(CDataItemRow, DataLength),
        FIELD(CDataItemRow, GenerateAlarms),
        FIELD(CDataItemRow, MessagePrefix),
        FIELD(CDataItemRow, DigitalAlarmDefinition),
        FIELD(CDataItemRow, LimitAlarmDefinition),
    };
}

std::vector<CField> TemplateFoldersRootFields()
{
    return {
        FIELD(CTemplateFoldersRootRow, ID),          FIELD(CTemplateFoldersRootRow, ParentID),
        FIELD(CTemplateFoldersRootRow, Name),        FIELD(CTemplateFoldersRootRow, Sequence),
        FIELD(CTemplateFoldersRootRow, Description),
    };
}

// Shorter than FolderFields: a template folder has no columns for using a template itself and no
// StartingAddressBase. Both template kinds share this list.
std::vector<CField> TemplateFolderFields()
{
    return {
        FIELD(CTemplateFolderRow, ID),
        FIELD(CTemplateFolderRow, ParentID),
        FIELD(CTemplateFolderRow, RecursiveParentID),
        FIELD(CTemplateFolderRow, Name),
        FIELD(CTemplateFolderRow, Sequence),
        FIELD(CTemplateFolderRow, Simulate),
        FIELD(CTemplateFolderRow, LoopType),
        FIELD(CTemplateFolderRow, LoopNumber),
    };
}

// The one list here in which ID comes last and Sequence first, and which has neither ParentID nor
// Name.
std::vector<CField> DeletedObjectFields()
{
    return {
        FIELD(CDeletedObjectRow, Sequence),
        FIELD(CDeletedObjectRow, TimeStamp),
        FIELD(CDeletedObjectRow, TableID),
        FIELD(CDeletedObjectRow, ID),
    };
}

// One row of the test's table: which table to look up, how to build its accessor, and which
// columns are bound to a field of another name.
struct CTableCase {
    // Used three ways: as the trace in failure messages, as the key into the template's table
    // list, and as the parameter of both SQL queries.
    const char* table;
    // A function and not a finished layout, so that each accessor is created when its case runs
    // and freed at the end of it.
    std::function<CLayout()> make;
    std::map<std::string, std::string> fieldOfColumn; // where a field is named otherwise
};

// The Template2 item tables hold an offset where the others hold an address, and both go into the
// same member. It must be defined above kTables, which copies it during static initialisation;
// within one source file that runs from top to bottom.
const std::map<std::string, std::string> kOffsetItems = {{"StartingAddressOffset", "StartingAddress"}};

// Each table the driver loads, with the accessor its loader uses.
const CTableCase kTables[] = {
    {"Conversions", [] { return MakeLayout<CConversionsAccessor>(ConversionFields()); }, {}},
    {"SimulationSignals", [] { return MakeLayout<CSimulationSignalsAccessor>(SimulationSignalFields()); }, {}},
    {"DigitalAlarmDefinitions", [] { return MakeLayout<CDigitalAlarmDefinitionsAccessor>(DigitalAlarmFields()); }, {}},
    {"LimitAlarmDefinitions", [] { return MakeLayout<CLimitAlarmDefinitionsAccessor>(LimitAlarmFields()); }, {}},
    {"DeviceParameters", [] { return MakeLayout<CDeviceParametersAccessor>(DeviceParametersFields()); }, {}},
    {"Devices", [] { return MakeLayout<CDevicesAccessor>(DeviceFields()); }, {}},
    {"Folders", [] { return MakeLayout<CRecursiveTemplateFoldersAccessor>(FolderFields()); }, {}},
    {"DataItemsRoot", [] { return MakeLayout<CDataItemsAccessor>(DataItemFields()); }, {}},
    {"DataItems", [] { return MakeLayout<CDataItemsAccessor>(DataItemFields()); }, {}},
    {"Template1DataItemsRoot", [] { return MakeLayout<CDataItemsAccessor>(DataItemFields()); }, {}},
    {"Template1DataItems", [] { return MakeLayout<CDataItemsAccessor>(DataItemFields()); }, {}},
    {"Template2DataItemsRoot",
     [] { return MakeLayout<CVelmoraRuntimeClassBranch2DataItemsAccessor>(DataItemFields()); }, kOffsetItems},
    {"Template2DataItems", [] { return MakeLayout<CVelmoraRuntimeClassBranch2DataItemsAccessor>(DataItemFields()); },
     kOffsetItems},
    {"Template1FoldersRoot", [] { return MakeLayout<CTemplateFoldersRootAccessor>(TemplateFoldersRootFields()); }, {}},
    {"Template2FoldersRoot", [] { return MakeLayout<CTemplateFoldersRootAccessor>(TemplateFoldersRootFields()); }, {}},
    {"Template1Folders", [] { return MakeLayout<CTemplateFoldersAccessor>(TemplateFolderFields()); }, {}},
    {"Template2Folders", [] { return MakeLayout<CTemplateFoldersAccessor>(TemplateFolderFields()); }, {}},
    {"DeletedObjects", [] { return MakeLayout<CDeletedObjectsAccessor>(DeletedObjectFields()); }, {}},
};

// The kind of a binding, in the words of KindOfColumn.
std::string KindOfBinding(const db::CDbBinding& binding)
{
    // Each text returned here must match KindOfColumn's letter for letter, as the test compares
    // the two strings.
    switch (binding.wType) {
    case DBTYPE_I2: return "yes/no";
    case DBTYPE_I4: return "integer";
    case DBTYPE_R8: return "real";
    // From bytes to characters: cbMaxLen over the unit size gives the units, one goes to the
    // terminator, and the rest is halved because a character outside the basic plane takes two
    // UTF-16 units while SQLite's length() counts it once. With 2-byte units, 202 bytes are 101
    // units, less one is 100, which gives text(50).
    case DBTYPE_WSTR: return "text(" + std::to_string((binding.cbMaxLen / sizeof(WCHAR) - 1) / 2) + ")";
    default: return "type " + std::to_string(binding.wType);
    }
}

// The kind of a column from its declared type and the checks of its table.
std::string KindOfColumn(const std::string& column, const std::string& type, const std::string& tableSql)
{
    if (type == "REAL") return "real";
    // SQLite declares both kinds as INTEGER, so only the CHECK on the values 0 and -1 marks a
    // yes/no column. The search needs the exact spelling of the constraint. As it begins at "CHECK
    // (", looking for Enable does not hit the constraint of LoLoEnable.
    if (type == "INTEGER")
        return tableSql.find("CHECK (" + column + " IN (0, -1))") != std::string::npos ? "yes/no" : "integer";
    std::smatch match;
    // Accepts both forms of a length limit, "length(Name) BETWEEN 1 AND 50)" and "length(Name) <=
    // 50)"; the second group holds the 50 in each. The column goes into the pattern unescaped, so
    // its name must be free of regex characters.
    if (type == "TEXT" &&
        std::regex_search(tableSql, match, std::regex("length\\(" + column + "\\) (BETWEEN 1 AND|<=) ([0-9]+)\\)")))
        return "text(" + match[2].str() + ")";
    // A TEXT column without a length limit also ends here and yields "TEXT". KindOfBinding never
    // returns that, so such a column fails the comparison.
    return type;
}

// Returns the list's own element, not a copy, or null for an unknown name, which the test asserts
// against before using it.
const dbformat::TemplateTable* FindSchemaTable(const std::string& name)
{
    for (const dbformat::TemplateTable& table : dbformat::TemplateTables())
        if (name == table.name) return &table;
    return nullptr;
}

} // namespace

// For each table, sets three descriptions side by side: the template's column list gives names and
// order, the database built from it gives declared types and checks, and the accessor gives the
// bindings. An ASSERT ends the whole test, later tables included, while an EXPECT reports and goes
// on.
TEST(TableColumns, EveryLoaderBindsTheSchemasColumnsInOrder)
{
    // Declared before the database, so it is destroyed after it and the directory outlives the
    // open file.
    test::CTempDir dir;
    drvtest::CFixtureDatabase database(dir, "velmora.mdb");
    for (const CTableCase& test : kTables) {
        SCOPED_TRACE(test.table);
        const dbformat::TemplateTable* schema = FindSchemaTable(test.table);
        ASSERT_NE(schema, nullptr);
        const std::u16string table = win::Utf8ToUtf16(test.table);
        const auto tableSql =
            dbtest::Query(database.Session(), u"SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?",
                          {db::CDbValue::Text(table)});
        ASSERT_EQ(tableSql.size(), 1u);
        const std::string sql = win::Utf16ToUtf8(tableSql[0][0].GetText());
        // Ordering by cid gives the columns as declared, so types[i] belongs to
        // schema->columns[i].
        const auto types = dbtest::Query(database.Session(), u"SELECT type FROM pragma_table_info(?) ORDER BY cid",
                                         {db::CDbValue::Text(table)});
        // Must stop here on a mismatch, since the loop below indexes types by the schema's column
        // number.
        ASSERT_EQ(types.size(), schema->columns.size());

        // Kept for the whole iteration: bindings and the row address both point into the accessor
        // it owns.
        const CLayout layout = test.make();
        const std::span<const db::CDbBinding> bindings = layout.accessor->Bindings();
        // Only an EXPECT, so that with a column too many or too few the loop still runs over the
        // common part and names the first one that is out of place.
        EXPECT_EQ(bindings.size(), schema->columns.size());
        for (size_t i = 0; i < std::min(bindings.size(), schema->columns.size()); ++i) {
            const std::string column = schema->columns[i];
            const db::CDbBinding& binding = bindings[i];
            // Ordinals count from 1, so the binding at index 0 must have ordinal 1.
            EXPECT_EQ(binding.iOrdinal, i + 1) << column;
            // A pointer before the row would wrap to a huge value and, like one past its end,
            // match no field.
            const size_t offset =
                size_t(static_cast<const char*>(binding.pValue) - static_cast<const char*>(layout.row));
            // Stays as the field's name if nothing matches, so the failure message shows the
            // offset that was bound.
            std::string field = "(no field at offset " + std::to_string(offset) + ")";
            for (const CField& candidate : layout.fields)
                if (candidate.offset == offset && candidate.size == binding.cbMaxLen) field = candidate.name;
            const auto renamed = test.fieldOfColumn.find(column);
            EXPECT_EQ(field, renamed == test.fieldOfColumn.end() ? column : renamed->second) << "column " << i + 1;
            // Place and size can't tell two types of equal width apart, such as a 4-byte integer
            // and a 4-byte float, so the type is compared as well.
            EXPECT_EQ(KindOfBinding(binding), KindOfColumn(column, win::Utf16ToUtf8(types[i][0].GetText()), sql))
                << column;
        }
    }
}
