// The configuration database's tables as the format gives them: columns in
// binding order with their Jet type, size, required flag and stored default
// (as SQLite writes the default expression). The tests check the template
// against this table.
#pragma once

#include <string>
#include <vector>

namespace configdbtest {

// The types as the format names them, finer than what SQLite stores. StorageType() in the format
// tests folds them: Long and Bool are both integers, Double and DateTime both floating point. A
// true Bool is written as -1, which is why Bool defaults are "0" or "-1".
enum class Jet { Long, Bool, Double, Text, DateTime };

// The tables below fill this by position, so a new field belongs at the end, with a default;
// anywhere else it would shift the values of existing entries. {"Parameters", Jet::Long} is thus
// an optional column without a default.
struct ExpectedColumn {
    std::string name;
    Jet type;
    // Only Text columns give a size; the others leave it 0 or pass 0 to reach the fields behind
    // it.
    int size = 0; // TEXT(n)
    // Required means NOT NULL: the column test expects nullable to be the opposite of this.
    bool required = false;
    // The SQL text of the default and not its value, so a text default carries its own quotes, as
    // in "'NewDevice'", and a number is written "502". nullptr means no default, which the column
    // test compares as an empty string. The pointer is not owned and must outlive the table;
    // string literals do.
    const char* dflt = nullptr;
    bool emptyAllowed = false; // a zero-length text is accepted
};

// The order of the columns counts, since the column test compares them by position.
struct ExpectedTable {
    const char* name;
    std::vector<ExpectedColumn> columns;
};

// The columns that the item tables start with: ID, ParentID, Name and Sequence, with
// RecursiveParentID in third place for folders that can lie in other folders. A null nameDefault
// leaves Name required but without a default, so an insert has to supply it; the root tables use
// this.
inline std::vector<ExpectedColumn> Head(const char* nameDefault, bool recursive = false)
{
    std::vector<ExpectedColumn> c = {{"ID", Jet::Long, 0, true, "0"}, {"ParentID", Jet::Long, 0, true, "0"}};
    // Optional and without a default, so a folder row can hold NULL here. The unique folder index
    // has to allow for that NULL.
    if (recursive) c.push_back({"RecursiveParentID", Jet::Long});
    c.push_back({"Name", Jet::Text, 50, true, nameDefault});
    c.push_back({"Sequence", Jet::Long, 0, true, "0"});
    return c;
}

// The first list is taken by value, so the temporary from Head() is extended directly; the second
// is copied behind it. The order of the arguments is therefore the order of the columns.
inline std::vector<ExpectedColumn> Append(std::vector<ExpectedColumn> a, const std::vector<ExpectedColumn>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Serves six tables: DataItemsRoot, DataItems and the Template1 pair with false, the Template2
// pair with true. Either way there are 37 columns, 4 from Head() and 33 here. The flag swaps a
// single column in the same place: StartingAddress with default 1, or StartingAddressOffset with
// default 0.
inline std::vector<ExpectedColumn> DataItemColumns(bool template2)
{
    // Several defaults refer to other data. Conversion 1 is the ID of the one row the template
    // holds in Conversions, LocationType 4 is the holding register entry and ModbusType 7 is UINT.
    // SimulationSignal and the two alarm definitions have no default, so a new row holds NULL
    // there and refers to nothing.
    return Append(Head("'NewDataItem'"),
                  {
                      {"Monitor", Jet::Bool, 0, false, "0"},
                      {"Simulate", Jet::Bool, 0, false, "0"},
                      {"SimulationSignal", Jet::Long},
                      {"Vector", Jet::Bool, 0, false, "0"},
                      {"VectorLowerBound", Jet::Long, 0, false, "0"},
                      {"VectorNumElements", Jet::Long, 0, false, "20"},
                      {"Manual", Jet::Bool, 0, false, "0"},
                      {"ManualValue", Jet::Text, 255},
                      {"UseConversion", Jet::Bool, 0, false, "-1"},
                      {"Conversion", Jet::Long, 0, false, "1"},
                      {"EUUnits", Jet::Text, 50},
                      {"Description", Jet::Text, 50},
                      {"CloseLabel", Jet::Text, 50},
                      {"OpenLabel", Jet::Text, 50},
                      {"DefDisplay", Jet::Text, 50},
                      {"FgColor", Jet::Long, 0, false, "0"},
                      {"BkColor", Jet::Long, 0, false, "0"},
                      {"Blink", Jet::Bool, 0, false, "0"},
                      {"BMPFile", Jet::Text, 50},
                      {"SoundFile", Jet::Text, 50},
                      {"HTMLFile", Jet::Text, 50},
                      {"AVIFile", Jet::Text, 50},
                      {"LocationType", Jet::Long, 0, false, "4"},
                      template2 ? ExpectedColumn{"StartingAddressOffset", Jet::Long, 0, false, "0"}
                                : ExpectedColumn{"StartingAddress", Jet::Long, 0, false, "1"},
                      {"BitField", Jet::Bool, 0, false, "0"},
                      {"BitNumber", Jet::Long, 0, false, "0"},
                      {"BitCount", Jet::Long, 0, false, "1"},
                      {"ModbusType", Jet::Long, 0, false, "7"},
                      {"DataLength", Jet::Long, 0, false, "10"},
                      {"GenerateAlarms", Jet::Bool, 0, false, "0"},
                      {"MessagePrefix", Jet::Text, 50},
                      {"DigitalAlarmDefinition", Jet::Long},
                      {"LimitAlarmDefinition", Jet::Long},
                  });
}

// Gives 28 columns: 4 from Head(), 4 that apply to the whole definition, then 5 for each of the
// four levels.
inline std::vector<ExpectedColumn> LimitAlarmColumns()
{
    std::vector<ExpectedColumn> c =
        Append(Head("'New Limit Alarm Definition'"),
               {
                   {"UpdateRate", Jet::Double, 0, false, "5"},
                   {"ReturnToNormalEnable", Jet::Bool, 0, false, "0"},
                   {"ReturnToNormalMessageBody", Jet::Text, 50, false, "'Return to Normal'"},
                   {"Deadband", Jet::Double, 0, false, "1"},
               });
    // One row for each level, in column order. The values are SQL default texts like those in
    // ExpectedColumn, so the bodies carry quotes and the numbers are strings. The limits rise from
    // 0 over 10 and 90 to 100, and the outer two levels have the higher severity, 850 against 500.
    static const struct {
        const char* level;
        const char* value;
        const char* body;
        const char* severity;
    } levels[] = {{"LoLo", "0", "'LoLo Level Alarm'", "850"},
                  {"Lo", "10", "'Lo Level Alarm'", "500"},
                  {"Hi", "90", "'Hi Level Alarm'", "500"},
                  {"HiHi", "100", "'HiHi Level Alarm'", "850"}};
    for (const auto& l : levels) {
        // A std::string is needed here, because two plain character pointers can't be joined with
        // +. "Lo" gives LoEnable, LoValue, LoMessageBody, LoSeverity and LoAckRequired, in that
        // order.
        std::string level = l.level;
        c.push_back({level + "Enable", Jet::Bool, 0, false, "-1"});
        c.push_back({level + "Value", Jet::Double, 0, false, l.value});
        c.push_back({level + "MessageBody", Jet::Text, 50, false, l.body});
        c.push_back({level + "Severity", Jet::Long, 0, false, l.severity});
        c.push_back({level + "AckRequired", Jet::Bool, 0, false, "-1"});
    }
    return c;
}

// Gives 39 columns: 4 from Head(), 12 limits and capabilities, 21 diagnostic codes and 2 swap
// flags. Apart from Name, each defaults to 0, so a new row claims no capability until it is filled
// in.
inline std::vector<ExpectedColumn> DeviceParameterColumns()
{
    std::vector<ExpectedColumn> c =
        Append(Head("'New Device Parameters'"), {
                                                    {"ReadCoilStatus_MaxCoils", Jet::Long, 0, false, "0"},
                                                    {"ReadInputStatus_MaxInputs", Jet::Long, 0, false, "0"},
                                                    {"ReadHoldingRegisters_MaxRegisters", Jet::Long, 0, false, "0"},
                                                    {"ReadInputRegisters_MaxRegisters", Jet::Long, 0, false, "0"},
                                                    {"Program484_Supported", Jet::Bool, 0, false, "0"},
                                                    {"Poll484_Supported", Jet::Bool, 0, false, "0"},
                                                    {"ProgramGeneral_Supported", Jet::Bool, 0, false, "0"},
                                                    {"PollGeneral_Supported", Jet::Bool, 0, false, "0"},
                                                    {"ForceMultipleCoils_MaxCoils", Jet::Long, 0, false, "0"},
                                                    {"LoadMultipleRegisters_MaxRegisters", Jet::Long, 0, false, "0"},
                                                    {"Program_BufferSize", Jet::Long, 0, false, "0"},
                                                    {"ExtendedMemorySize", Jet::Long, 0, false, "0"},
                                                });
    // The bound is inclusive, which makes 21 columns. Numbers below 10 get a leading zero so that
    // each name ends in two digits: 9 gives DiagnosticCode09 and 10 gives DiagnosticCode10.
    for (int i = 0; i <= 20; ++i)
        c.push_back({(i < 10 ? "DiagnosticCode0" : "DiagnosticCode") + std::to_string(i), Jet::Bool, 0, false, "0"});
    // The two flags are bound after the diagnostic codes, so they can't move up into the list
    // above.
    c.push_back({"WordSwap", Jet::Bool, 0, false, "0"});
    c.push_back({"SwapBits", Jet::Bool, 0, false, "0"});
    return c;
}

// Built on the first call and shared by the tests that check columns and table names. The order of
// the tables doesn't matter to them, since columns are looked up by table name and names are
// compared as a set. A table added to the template needs an entry here, or the check for surplus
// tables fails. StoredProcedures is the exception: that test adds its name itself.
inline const std::vector<ExpectedTable>& ExpectedTables()
{
    // Lists 28 tables. Long columns without a default, such as Parameters or TemplateIDSimple, are
    // optional and start as NULL. The TimeStamp default turns a Julian day into an OLE date, which
    // counts days from 30 December 1899: Julian day 2415019.5 gives 1.0, midnight one day later.
    // Its text has to match the schema character by character, because the column test compares it
    // as a string.
    static const std::vector<ExpectedTable> tables = {
        {"AddressSpaceRoot", Head(nullptr)},
        {"ConversionsRoot", Head(nullptr)},
        {"DeviceParametersRoot", Head(nullptr)},
        {"SimulationSignalsRoot", Head(nullptr)},
        {"AlarmDefinitionsRoot", Head(nullptr)},
        {"TemplatesRoot", Head(nullptr)},
        {"Devices", Append(Head("'NewDevice'"),
                           {
                               {"Simulate", Jet::Bool, 0, false, "0"},
                               {"IPAddress", Jet::Text, 16, false, "'255.255.255.0'"},
                               {"TCPPort", Jet::Long, 0, false, "502"},
                               {"Address", Jet::Long, 0, false, "1"},
                               {"Type", Jet::Long, 0, false, "10"},
                               {"Parameters", Jet::Long},
                               {"ReadTimeout", Jet::Long, 0, false, "1000"},
                               {"WriteTimeout", Jet::Long, 0, false, "1000"},
                               {"TimeoutsToSuspend", Jet::Long, 0, false, "3"},
                               {"SuspendPeriodBeforeRead", Jet::Long, 0, false, "0"},
                               {"SuspendPeriod", Jet::Long, 0, false, "5000"},
                               {"MaxMergeBits", Jet::Long, 0, false, "160"},
                               {"MaxMergeWords", Jet::Long, 0, false, "5"},
                               {"UseTemplateSimple", Jet::Bool, 0, false, "0"},
                               {"TemplateIDSimple", Jet::Long},
                               {"UseTemplateParam", Jet::Bool, 0, false, "0"},
                               {"TemplateIDParam", Jet::Long},
                               {"StartingAddressBase", Jet::Long, 0, false, "0"},
                           })},
        {"Folders", Append(Head("'NewFolder'", true),
                           {
                               {"Simulate", Jet::Bool, 0, false, "0"},
                               {"LoopType", Jet::Long, 0, true, "0"},
                               {"LoopNumber", Jet::Long, 0, true, "0"},
                               {"UseTemplateSimple", Jet::Bool, 0, false, "0"},
                               {"TemplateIDSimple", Jet::Long},
                               {"UseTemplateParam", Jet::Bool, 0, false, "0"},
                               {"TemplateIDParam", Jet::Long},
                               {"StartingAddressBase", Jet::Long, 0, false, "0"},
                           })},
        {"DataItemsRoot", DataItemColumns(false)},
        {"DataItems", DataItemColumns(false)},
        {"Conversions", Append(Head("'New Conversion'"),
                               {
                                   {"Type", Jet::Long, 0, false, "1"},
                                   {"LowEU", Jet::Double, 0, false, "0"},
                                   {"HighEU", Jet::Double, 0, false, "100"},
                                   {"LowIR", Jet::Double, 0, false, "0"},
                                   {"HighIR", Jet::Double, 0, false, "10000"},
                                   {"Clamping", Jet::Long, 0, false, "1"},
                                   {"LowClamp", Jet::Double, 0, false, "0"},
                                   {"HighClamp", Jet::Double, 0, false, "100"},
                               })},
        // The format leaves ID optional; as the primary key it can't be NULL.
        {"IntrinsicConversions", {{"ID", Jet::Long, 0, true, "0"}, {"ParentID", Jet::Long, 0, false, "0"}}},
        {"DeviceParameters", DeviceParameterColumns()},
        {"SimulationSignals", Append(Head("'New Signal'"),
                                     {
                                         {"Type", Jet::Long, 0, false, "4"},
                                         {"Position", Jet::Double, 0, false, "0"},
                                         {"Amplitude", Jet::Double, 0, false, "1"},
                                         {"Period", Jet::Double, 0, false, "1"},
                                         {"Phase", Jet::Double, 0, false, "0"},
                                         {"Ratio", Jet::Double, 0, false, "0.333333333333333"},
                                         {"NumSteps", Jet::Long, 0, false, "3"},
                                     })},
        {"LimitAlarmDefinitions", LimitAlarmColumns()},
        {"DigitalAlarmDefinitions",
         Append(Head("'New Digital Alarm Definition'"),
                {
                    {"UpdateRate", Jet::Double, 0, false, "5"},
                    {"ReturnToNormalEnable", Jet::Bool, 0, false, "0"},
                    {"ReturnToNormalMessageBody", Jet::Text, 50, false, "'Return to Normal'"},
                    {"Enable", Jet::Bool, 0, false, "-1"},
                    {"AlarmValue", Jet::Bool, 0, false, "-1"},
                    {"MessageBody", Jet::Text, 50, false, "'Digital Alarm'"},
                    {"Severity", Jet::Long, 0, false, "500"},
                    {"AckRequired", Jet::Bool, 0, false, "-1"},
                })},
        {"Template1FoldersRoot",
         Append(Head("'New Simple Template'"), {{"Description", Jet::Text, 255, false, nullptr, true}})},
        {"Template1Folders", Append(Head("'NewFolder'", true), {{"Simulate", Jet::Bool, 0, false, "0"},
                                                                {"LoopType", Jet::Long, 0, true, "0"},
                                                                {"LoopNumber", Jet::Long, 0, true, "0"}})},
        {"Template1DataItemsRoot", DataItemColumns(false)},
        {"Template1DataItems", DataItemColumns(false)},
        {"Template2FoldersRoot",
         Append(Head("'New Parameterized Template'"), {{"Description", Jet::Text, 255, false, nullptr, true}})},
        {"Template2Folders", Append(Head("'NewFolder'", true), {{"Simulate", Jet::Bool, 0, false, "0"},
                                                                {"LoopType", Jet::Long, 0, true, "0"},
                                                                {"LoopNumber", Jet::Long, 0, true, "0"}})},
        {"Template2DataItemsRoot", DataItemColumns(true)},
        {"Template2DataItems", DataItemColumns(true)},
        {"IDSequences", {{"SeqName", Jet::Text, 50, true}, {"ID", Jet::Long, 0, true, "0"}}},
        {"TableIDs", {{"ID", Jet::Long}, {"TableName", Jet::Text, 255, true, nullptr, true}}},
        {"DeletedObjects",
         {{"Sequence", Jet::Long},
          {"TimeStamp", Jet::DateTime, 0, true, "julianday('now', 'localtime') - 2415018.5"},
          {"TableID", Jet::Long, 0, true, "0"},
          {"ID", Jet::Long, 0, true, "0"}}},
        {"DBVersions",
         {{"DatabaseID", Jet::Text, 50, true, nullptr, true},
          {"MajorVerNumber", Jet::Long, 0, true},
          {"MinorVerNumber", Jet::Long, 0, true},
          {"Description", Jet::Text, 255, false, nullptr, true},
          {"InfoOnly", Jet::Long, 0, true, "0"}}},
    };
    // The reference stays valid until the program ends, so callers may keep it without copying.
    return tables;
}

} // namespace configdbtest
