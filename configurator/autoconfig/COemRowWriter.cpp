#include "configurator/autoconfig/COemRowWriter.h"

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

// The fixed values are part of the text; the others are bound in this
// order: ID, ParentID, Name, Sequence, UseConversion, [Conversion,]
// Description, LocationType, StartingAddress, ModbusType, DataLength,
// GenerateAlarms, MessagePrefix, DigitalAlarmDefinition.
std::string InsertText(const std::string& table, bool withConversion)
{
    return "INSERT INTO " + table +
           " (ID, ParentID, Name, Sequence, Monitor, Simulate, SimulationSignal, Vector, VectorLowerBound, Manual,"
           " ManualValue, UseConversion, " +
           (withConversion ? "Conversion, " : "") +
           "EUUnits, Description, CloseLabel, OpenLabel, DefDisplay, FgColor, BkColor, Blink, BMPFile, SoundFile,"
           " HTMLFile, AVIFile, LocationType, StartingAddress, BitField, BitNumber, ModbusType, DataLength,"
           " GenerateAlarms, MessagePrefix, DigitalAlarmDefinition, LimitAlarmDefinition)"
           " VALUES (?, ?, ?, ?, -1, 0, NULL, 0, 0, 0, NULL, ?, " +
           (withConversion ? "?, " : "") +
           "NULL, ?, NULL, NULL, NULL, 0, 0, 0, NULL, NULL, NULL, NULL, ?, ?, 0, 0, ?, ?, ?, ?, ?, NULL)";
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

void COemRowWriter::Open(db::CSession& session)
{
    Close();
    auto root = std::make_unique<CTableInserts>(session, "DataItemsRoot");
    auto folders = std::make_unique<CTableInserts>(session, "DataItems");
    for (CTableInserts* table : {root.get(), folders.get()}) {
        for (bool conversion : {true, false}) {
            db::CPreparedCommand& command = conversion ? table->withConversion : table->withoutConversion;
            const HRESULT hr = command.Prepare(InsertText(table->name, conversion));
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
    const bool withConversion = row.useConversion && row.conversion != kNoID;
    db::CPreparedCommand& command = withConversion ? inserts->withConversion : inserts->withoutConversion;
    int i = 0;
    command.BindInteger(++i, row.id);
    command.BindInteger(++i, row.parentId);
    command.BindText(++i, name);
    command.BindInteger(++i, row.sequence);
    command.BindInteger(++i, Bool(row.useConversion));
    if (withConversion) command.BindInteger(++i, row.conversion);
    BindText(command, ++i, row.description);
    command.BindInteger(++i, row.locationType);
    command.BindInteger(++i, WORD(row.startingAddress));
    command.BindInteger(++i, row.modbusType);
    command.BindInteger(++i, WORD(row.dataLength));
    command.BindInteger(++i, Bool(row.generateAlarms));
    BindText(command, ++i, row.messagePrefix);
    if (row.generateAlarms && row.digitalAlarm != kNoID)
        command.BindInteger(++i, row.digitalAlarm);
    else
        command.BindNull(++i);
    const HRESULT hr = command.Execute();
    if (FAILED(hr)) ThrowOleDbError(&command, hr, 2019, name.c_str(), table.c_str());
}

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
