/*
 * Turns register and coil layouts into item rows and hands each one to the derived class through
 * AddGeneratedItem. Rows come either from a table through WriteTable or from hand-built calls to
 * Row, and both put them inside a CGeneratorScope so that the writer sees a matched begin and end.
 */
#include "configurator/autoconfig/CItemGenerators.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "configurator/autoconfig/ItemGeneratorTables.h"

namespace configauto {

std::string Format(const char* format, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needed, so a longer text is cut to the 127
    // characters that fit, and a formatting error gives an empty string.
    return n < 0 ? std::string() : std::string(buffer, std::min(size_t(n), sizeof buffer - 1));
}

std::string ReplaceLoopNumber(std::string_view pattern, LONG loopNumber)
{
    const std::string number = std::to_string(loopNumber);
    std::string name;
    name.reserve(pattern.size() + 2);
    for (char c : pattern) {
        if (c == '#')
            name += number;
        else
            name += c;
    }
    return name;
}

LONG CItemGenerators::GetLoopWeight(LONG loopType)
{
    switch (loopType) {
    case LOOP_CONTROLLER:
    case LOOP_SEQUENCER: return 11;
    case LOOP_ANALOG_INDICATOR: return 9;
    case LOOP_DISCRETE_INDICATOR: return 5;
    case LOOP_PUSHBUTTON: return 4;
    default: return 0;
    }
}

void CItemGenerators::WriteTable(Parent folder, LONG loop, const CTableDef& table)
{
    AddGeneratorProgress(table.caption, 0);
    // Opened after the progress step, so a cancel thrown there leaves no generator begun.
    CGeneratorScope scope(*this, folder, table.reservation);
    for (size_t i = 0; i < table.count; ++i) {
        const CRowDef& def = table.rows[i];
        CGeneratedRow row;
        row.namePattern = def.name;
        row.loopNumber = loop;
        row.locationType = table.locationType;
        // Each loop's block lies one stride after the last: stride 100 and offset 51 put loop 3 at
        // 351.
        row.startingAddress = table.stride * loop + def.offset;
        // A row type of 0 means the table's type applies.
        row.modbusType = def.modbusType != 0 ? def.modbusType : table.modbusType;
        row.dataLength = def.length;
        row.description = def.description;
        row.conversion = def.conversion;
        row.alarm = def.alarm;
        row.messagePrefix = def.prefix;
        AddGeneratedItem(folder, row);
    }
}

void CItemGenerators::Row(Parent folder, LONG loop, LONG location, LONG address, LONG type, LONG length,
                          std::string_view name, std::string_view description, std::string_view conversion)
{
    CGeneratedRow row;
    row.namePattern = name;
    row.loopNumber = loop;
    row.locationType = location;
    row.startingAddress = address;
    row.modbusType = type;
    row.dataLength = length;
    row.description = description;
    row.conversion = conversion;
    row.messagePrefix = kMessagePrefix;
    AddGeneratedItem(folder, row);
}

// ---- The "AutoConfig" folder ----

void CItemGenerators::AddLoopTypeItems(Parent folder)
{
    // Two items for each of 25 loops plus the station tag make 51.
    CGeneratorScope scope(*this, folder, 51);
    for (LONG i = 1; i <= 25; ++i) {
        if (i % 5 == 0) AddGeneratorProgress("Device %s%s\nAdding autoconfig data, loop #%d...", i);
        // These names must match the ones TakeLoopValues looks up. Loop 7 gives L07T at register
        // 29 and L07TAG at 6051.
        Row(folder, 0, LOCATION_HOLDING_REGISTER, i + 22, MODBUS_UINT, 1, Format("L%02dT", int(i)),
            Format("Loop - Type [%02d]", int(i)));
        Row(folder, i, LOCATION_HOLDING_REGISTER, 100 * i + 5351, MODBUS_STRING, 12, Format("L%02dTAG", int(i)),
            "Loop Tag");
    }
    AddGeneratorProgress("Device %s%s\nAdding other autoconfig data...", 0);
    Row(folder, 0, LOCATION_HOLDING_REGISTER, 101, MODBUS_STRING, 12, "STAG", "Station Tag");
}

} // namespace configauto
