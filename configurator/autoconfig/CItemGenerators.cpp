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
    CGeneratorScope scope(*this, folder, table.reservation);
    for (size_t i = 0; i < table.count; ++i) {
        const CRowDef& def = table.rows[i];
        CGeneratedRow row;
        row.namePattern = def.name;
        row.loopNumber = loop;
        row.locationType = table.locationType;
        row.startingAddress = table.stride * loop + def.offset;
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

// ---- Loops ----

void CItemGenerators::AddLoop(Parent device, const std::string& loopTag, LONG loopNumber, LONG loopType)
{
    const std::string name = ReplaceLoopNumber(loopTag, loopNumber);
    AddGeneratorProgress("Device %s\nAdding loop %s", 0);
    Parent folder = AddLoopFolder(device, name, loopType, loopNumber);
    // A loop folder that could not be stored gets nothing below it.
    if (folder == nullptr) return;
    switch (loopType) {
    case LOOP_CONTROLLER: AddControllerLoop(folder, loopNumber); break;
    case LOOP_SEQUENCER: AddSequencerLoop(folder, loopNumber); break;
    case LOOP_ANALOG_INDICATOR: AddAnalogIndicatorLoop(folder, loopNumber); break;
    case LOOP_DISCRETE_INDICATOR: AddDiscreteIndicatorLoop(folder, loopNumber); break;
    case LOOP_PUSHBUTTON: AddPushbuttonLoop(folder, loopNumber); break;
    default: break;
    }
}

void CItemGenerators::AddSubfolders(Parent loopFolder, LONG loop, const CSubfolder* subfolders, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        Parent folder = AddFolder(loopFolder, subfolders[i].name);
        if (folder != nullptr && subfolders[i].generator != nullptr) (this->*subfolders[i].generator)(folder, loop);
    }
}

void CItemGenerators::AddControllerLoop(Parent folder, LONG loop)
{
    static constexpr CSubfolder kSubfolders[] = {
        {"Dynamic Integer", &CItemGenerators::AddControllerDynIntItems},
        {"Variable Integer", &CItemGenerators::AddControllerVarIntItems},
        {"Static Integer", &CItemGenerators::AddControllerStaticIntItems},
        {"Dynamic Real", &CItemGenerators::AddControllerDynRealItems},
        {"Variable Real", &CItemGenerators::AddControllerVarRealItems},
        {"Static Real", &CItemGenerators::AddControllerStaticRealItems},
        {"String", &CItemGenerators::AddControllerStringItems},
        {"Coils", &CItemGenerators::AddControllerCoilItems},
        {"PCOM Block Status", &CItemGenerators::AddPcomStatusItems},
    };
    AddSubfolders(folder, loop, kSubfolders, std::size(kSubfolders));
}

void CItemGenerators::AddSequencerLoop(Parent folder, LONG loop)
{
    static constexpr CSubfolder kSubfolders[] = {
        {"Dynamic Integer", &CItemGenerators::AddSeqDynIntItems},
        {"Variable Integer", &CItemGenerators::AddSeqVarIntItems},
        {"Static Integer", &CItemGenerators::AddSeqStaticIntItems},
        {"Dynamic Real", &CItemGenerators::AddSeqDynRealItems},
        {"Variable Real", &CItemGenerators::AddSeqVarRealItems},
        {"Static Real", &CItemGenerators::AddSeqStaticRealItems},
        {"String", &CItemGenerators::AddSeqStringItems},
        {"Coils", &CItemGenerators::AddSeqCoilItems},
        {"PCOM Block Status", &CItemGenerators::AddPcomStatusItems},
    };
    AddSubfolders(folder, loop, kSubfolders, std::size(kSubfolders));
}

void CItemGenerators::AddAnalogIndicatorLoop(Parent folder, LONG loop)
{
    static constexpr CSubfolder kSubfolders[] = {
        {"Dynamic Integer", &CItemGenerators::AddAnalogDynIntItems},
        {"Variable Integer", &CItemGenerators::AddAnalogVarIntItems},
        {"Static Integer", nullptr},
        {"Dynamic Real", &CItemGenerators::AddAnalogDynRealItems},
        {"Variable Real", &CItemGenerators::AddAnalogVarRealItems},
        {"Static Real", &CItemGenerators::AddAnalogStaticRealItems},
        {"String", &CItemGenerators::AddAnalogStringItems},
        {"Coils", &CItemGenerators::AddAnalogCoilItems},
        {"PCOM Block Status", &CItemGenerators::AddPcomStatusItems},
    };
    AddSubfolders(folder, loop, kSubfolders, std::size(kSubfolders));
}

void CItemGenerators::AddDiscreteIndicatorLoop(Parent folder, LONG loop)
{
    static constexpr CSubfolder kSubfolders[] = {
        {"Dynamic Integer", nullptr},
        {"String", &CItemGenerators::AddDiscreteStringItems},
        {"Coils", &CItemGenerators::AddDiscreteCoilItems},
        {"PCOM Block Status", &CItemGenerators::AddPcomStatusItems},
    };
    AddSubfolders(folder, loop, kSubfolders, std::size(kSubfolders));
}

void CItemGenerators::AddPushbuttonLoop(Parent folder, LONG loop)
{
    static constexpr CSubfolder kSubfolders[] = {
        {"String", &CItemGenerators::AddPushbuttonStringItems},
        {"Coils", &CItemGenerators::AddPushbuttonCoilItems},
        {"PCOM Block Status", &CItemGenerators::AddPcomStatusItems},
    };
    AddSubfolders(folder, loop, kSubfolders, std::size(kSubfolders));
}

void CItemGenerators::AddPcomStatusItems(Parent folder, LONG loop)
{
    static constexpr CRowDef kRows[] = {
        Item(9069, "L#INIT_OK", "1-Init_OK"),
        Item(9070, "L#DFAIL", "1-DFAIL"),
        Item(9071, "L#RESET", "1-RESET"),
        Item(9072, "L#START", "1-START"),
        Item(9073, "L#RESTART", "1-RESTART"),
        Item(9074, "L#HOLD", "1-HOLD"),
        Item(9075, "L#PCOMP", "1-PCOMP"),
        Item(9076, "L#ABORT", "1-ABORT"),
        Item(9077, "L#READY", "1-READY"),
        Item(9078, "L#RUN", "1-RUN"),
        Item(9079, "L#HELD", "1-HELD"),
        Item(9080, "L#DONE", "1-DONE"),
        Item(9081, "L#ABORTED", "1-ABORTED"),
        Item(9085, "L#EMERG", "1-Emerg. Override"),
        Item(9086, "L#NotAck'dEO", "1-EO Not Ack'd"),
        Item(9087, "L#INTRLK", "1-INTRLK"),
        Item(9088, "L#NotAck'd IK", "1-IK Not Ack'd"),
        Item(9089, "L#FAILED", "1-FAILED"),
        Item(9090, "L#NotAck'dFD", "1-FD Not Ack'd"),
        Item(9099, "L#NotAck'dPCOM", "1-PCOM Event Not Ack'd"),
        Item(9100, "L#ACTIVEPCOM", "1-PCOM Event is Active"),
    };
    static constexpr CTableDef kTable = Table("Device %s, Loop %s\nAdding PCOM block status data...", 100,
                                              LOCATION_COIL, MODBUS_BOOL, 32, kRows);
    WriteTable(folder, loop, kTable);
}

// ---- The "AutoConfig" folder ----

void CItemGenerators::AddLoopTypeItems(Parent folder)
{
    CGeneratorScope scope(*this, folder, 51);
    for (LONG i = 1; i <= 25; ++i) {
        if (i % 5 == 0) AddGeneratorProgress("Device %s%s\nAdding autoconfig data, loop #%d...", i);
        Row(folder, 0, LOCATION_HOLDING_REGISTER, i + 22, MODBUS_UINT, 1, Format("L%02dT", int(i)),
            Format("Loop - Type [%02d]", int(i)));
        Row(folder, i, LOCATION_HOLDING_REGISTER, 100 * i + 5351, MODBUS_STRING, 12, Format("L%02dTAG", int(i)),
            "Loop Tag");
    }
    AddGeneratorProgress("Device %s%s\nAdding other autoconfig data...", 0);
    Row(folder, 0, LOCATION_HOLDING_REGISTER, 101, MODBUS_STRING, 12, "STAG", "Station Tag");
}

}  // namespace configauto
