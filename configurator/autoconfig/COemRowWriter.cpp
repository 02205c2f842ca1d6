/*
 * Writes rows to DataItemsRoot and DataItems through prepared inserts. Open builds two statements
 * per table from the template's columns and the values listed here, and keeps them only when all
 * four are prepared. Insert picks the table by name and the statement by whether a conversion is
 * given, binds the row's values and executes. The marker numbers tie the two halves together:
 * InsertText writes them into the SQL text and Insert binds by them. Insert throws unless Open has
 * succeeded and Close hasn't been called since.
 */
#include "configurator/autoconfig/COemRowWriter.h"

#include <iterator>

#include "dbformat/template/ConfigDbTemplate.h"
#include "configurator/database/COLEDBException.h"
#include "platform/db/CPreparedCommand.h"
#include "platform/db/CSession.h"

namespace configauto {

using configdb::ThrowOleDbError;

// The two inserts of a table: with the Conversion column bound, and without
// it so that the table's default applies.
struct COemRowWriter::CTableInserts {
    CTableInserts(db::CSession& session, std::string tableName)
        : name(std::move(tableName)), withConversion(session), withoutConversion(session)
    {
    }
    std::string name;
    db::CPreparedCommand withConversion;
    db::CPreparedCommand withoutConversion;
};

namespace {

// The values Insert binds, by marker number.
enum Marker : int {
    // Zero means no marker, so the bound values count from 1: kID is ?1 and kDigitalAlarm ?14.
    kUnbound,
    kID,
    kParentID,
    kName,
    kSequence,
    kUseConversion,
    kConversion,
    kDescription,
    kLocationType,
    kStartingAddress,
    kModbusType,
    kDataLength,
    kGenerateAlarms,
    kMessagePrefix,
    kDigitalAlarm,
};

// What the insert puts in each column of DataItemsRoot and DataItems: a bound
// value, a fixed value, or (neither) the table's default. The statement lists
// the columns the schema gives, in its order; a column this list lacks, or
// one the schema lacks, fails Open, so that no column is missed unnoticed.
struct CColumnValue {
    std::string_view column;
    Marker marker;
    // SQL text put into the statement as it stands, so "NULL" is the keyword and not a string.
    const char* fixed;
};

// The order here has no effect, as columns are looked up by name; the number of entries does, as
// InsertText compares it with the schema's.
constexpr CColumnValue kColumnValues[] = {
    {"ID", kID, nullptr},
    {"ParentID", kParentID, nullptr},
    {"Name", kName, nullptr},
    {"Sequence", kSequence, nullptr},
    {"Monitor", kUnbound, "-1"},
    {"Simulate", kUnbound, "0"},
    {"SimulationSignal", kUnbound, "NULL"},
    {"Vector", kUnbound, "0"},
    {"VectorLowerBound", kUnbound, "0"},
    {"VectorNumElements", kUnbound, nullptr},
    {"Manual", kUnbound, "0"},
    {"ManualValue", kUnbound, "NULL"},
    {"UseConversion", kUseConversion, nullptr},
    {"Conversion", kConversion, nullptr}, // the default unless bound
    {"EUUnits", kUnbound, "NULL"},
    {"Description", kDescription, nullptr},
    {"CloseLabel", kUnbound, "NULL"},
    {"OpenLabel", kUnbound, "NULL"},
    {"DefDisplay", kUnbound, "NULL"},
    {"FgColor", kUnbound, "0"},
    {"BkColor", kUnbound, "0"},
    {"Blink", kUnbound, "0"},
    {"BMPFile", kUnbound, "NULL"},
    {"SoundFile", kUnbound, "NULL"},
    {"HTMLFile", kUnbound, "NULL"},
    {"AVIFile", kUnbound, "NULL"},
    {"LocationType", kLocationType, nullptr},
    {"StartingAddress", kStartingAddress, nullptr},
    {"BitField", kUnbound, "0"},
    {"BitNumber", kUnbound, "0"},
    {"BitCount", kUnbound, nullptr},
    {"ModbusType", kModbusType, nullptr},
    {"DataLength", kDataLength, nullptr},
    {"GenerateAlarms", kGenerateAlarms, nullptr},
    {"MessagePrefix", kMessagePrefix, nullptr},
    {"DigitalAlarmDefinition", kDigitalAlarm, nullptr},
    {"LimitAlarmDefinition", kUnbound, "NULL"},
};

const CColumnValue* FindColumnValue(std::string_view column)
{
    for (const CColumnValue& value : kColumnValues)
        if (value.column == column) return &value;
    return nullptr;
}

// The insert of a table with the columns of the template, bound values as
// numbered markers; empty when a column has no value here or a value no
// column.
std::string InsertText(const std::string& table, bool withConversion)
{
    for (const dbformat::TemplateTable& schema : dbformat::TemplateTables()) {
        if (table != schema.name) continue;
        std::string columns, values;
        for (const char* column : schema.columns) {
            const CColumnValue* value = FindColumnValue(column);
            if (value == nullptr) return {};
            // A column left out of the statement gets its default from the table:
            // VectorNumElements and BitCount here, and Conversion by the next test.
            if (value->marker == kUnbound && value->fixed == nullptr) continue;
            if (value->marker == kConversion && !withConversion) continue;
            columns += (columns.empty() ? "" : ", ") + std::string(column);
            values += values.empty() ? "" : ", ";
            // Markers keep their numbers when a column is left out: without Conversion, ?6 is
            // missing but Description is still ?7, so Insert can bind both statements alike.
            values += value->marker == kUnbound ? std::string(value->fixed) : "?" + std::to_string(value->marker);
        }
        // Each schema column has found its value by now, so a differing count means entries here
        // that the schema lacks.
        if (schema.columns.size() != std::size(kColumnValues)) return {};
        return "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")";
    }
    return {};
}

void BindText(db::CPreparedCommand& command, int index, std::string_view text)
{
    if (text.empty())
        command.BindNull(index);
    else
        command.BindText(index, COemRowWriter::CutText(text, COemRowWriter::kTextCharacters));
}

constexpr LONGLONG Bool(bool value)
{
    return value ? -1 : 0;
}

} // namespace

COemRowWriter::COemRowWriter() = default;
COemRowWriter::~COemRowWriter() = default;

// Both tables are built in locals and moved to the members at the end, so a throw on the way
// leaves the writer closed. The old statements go first, even when the new ones then fail.
void COemRowWriter::Open(db::CSession& session)
{
    Close();
    auto root = std::make_unique<CTableInserts>(session, "DataItemsRoot");
    auto folders = std::make_unique<CTableInserts>(session, "DataItems");
    for (CTableInserts* table : {root.get(), folders.get()}) {
        for (bool conversion : {true, false}) {
            db::CPreparedCommand& command = conversion ? table->withConversion : table->withoutConversion;
            const std::string text = InsertText(table->name, conversion);
            if (text.empty()) ThrowOleDbError(nullptr, DB_E_NOTABLE, 2018, table->name.c_str());
            const HRESULT hr = command.Prepare(text);
            if (FAILED(hr)) ThrowOleDbError(&command, hr, 2018, table->name.c_str());
        }
    }
    m_root = std::move(root);
    m_folders = std::move(folders);
}

void COemRowWriter::Close()
{
    m_root.reset();
    m_folders.reset();
}

bool COemRowWriter::IsOpen() const
{
    // Open sets both pointers together and Close clears both, so one stands for the two.
    return m_root != nullptr;
}

COemRowWriter::CTableInserts* COemRowWriter::FindTable(const std::string& table)
{
    if (m_root && table == m_root->name) return m_root.get();
    if (m_folders && table == m_folders->name) return m_folders.get();
    return nullptr;
}

void COemRowWriter::Insert(const std::string& table, const CRow& row)
{
    const std::string name(CutText(row.name, kTextCharacters));
    CTableInserts* inserts = FindTable(table);
    if (inserts == nullptr) ThrowOleDbError(nullptr, E_UNEXPECTED, 2019, name.c_str(), table.c_str());
    // With useConversion set but no conversion number, the flag is still stored as -1 while
    // Conversion takes the table's default.
    const bool withConversion = row.useConversion && row.conversion != kNoID;
    db::CPreparedCommand& command = withConversion ? inserts->withConversion : inserts->withoutConversion;
    command.BindInteger(kID, row.id);
    command.BindInteger(kParentID, row.parentId);
    // Bound directly and not through the helper BindText, which would turn an empty name into
    // NULL.
    command.BindText(kName, name);
    command.BindInteger(kSequence, row.sequence);
    command.BindInteger(kUseConversion, Bool(row.useConversion));
    if (withConversion) command.BindInteger(kConversion, row.conversion);
    BindText(command, kDescription, row.description);
    command.BindInteger(kLocationType, row.locationType);
    // The cast keeps the low 16 bits as an unsigned value: 65537 is stored as 1 and -1 as 65535.
    command.BindInteger(kStartingAddress, WORD(row.startingAddress));
    command.BindInteger(kModbusType, row.modbusType);
    command.BindInteger(kDataLength, WORD(row.dataLength));
    command.BindInteger(kGenerateAlarms, Bool(row.generateAlarms));
    BindText(command, kMessagePrefix, row.messagePrefix);
    if (row.generateAlarms && row.digitalAlarm != kNoID)
        command.BindInteger(kDigitalAlarm, row.digitalAlarm);
    else
        command.BindNull(kDigitalAlarm);
    const HRESULT hr = command.Execute();
    if (FAILED(hr)) ThrowOleDbError(&command, hr, 2019, name.c_str(), table.c_str());
}

// Counts characters by their first bytes and returns a view into the caller's text, which has to
// outlive it. Cutting "héllo" to 2 passes h (1 byte) and é (2 bytes) and stops at the first l,
// giving the 3 bytes of "hé". A text of exactly the allowed length comes back whole, since only a
// further character triggers the cut.
std::string_view COemRowWriter::CutText(std::string_view text, size_t characters)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is no continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == characters) return text.substr(0, i);
    }
    return text;
}

} // namespace configauto
