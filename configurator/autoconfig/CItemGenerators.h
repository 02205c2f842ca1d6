// The item generators of the OEM edition: what a Corvello controller
// ("station") becomes in the configuration. Each generator writes the data
// items of one of the controller's register or coil blocks into one folder,
// from a table of rows (or the loop that builds them); the loop builders
// give a loop folder the subfolders of its loop type, and the station
// generators the folders of the station-wide blocks. All of them write
// through the operations a derived class supplies: the OEM document writes
// to its database, tests record. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace configauto {

// Loop types of a loop folder.
enum : LONG {
    LOOP_NONE = 0,
    LOOP_CONTROLLER = 1,
    LOOP_SEQUENCER = 2,
    LOOP_ANALOG_INDICATOR = 3,
    LOOP_DISCRETE_INDICATOR = 4,
    LOOP_PUSHBUTTON = 5,
};

// Data-item codes the generators use.
enum : LONG { LOCATION_COIL = 0, LOCATION_INPUT_REGISTER = 3, LOCATION_HOLDING_REGISTER = 4 };
enum : LONG { MODBUS_BOOL = 1, MODBUS_INT = 3, MODBUS_UINT = 7, MODBUS_REAL = 10, MODBUS_STRING = 16 };

// One generated data item as a generator asks for it. The texts live at
// least as long as the call; an empty conversion or alarm means none.
struct CGeneratedRow {
    std::string_view namePattern; // every "#" stands for the loop number
    LONG loopNumber = 0;
    LONG locationType = LOCATION_HOLDING_REGISTER;
    LONG startingAddress = 0; // the low 16 bits are stored
    LONG modbusType = MODBUS_UINT;
    LONG dataLength = 1;          // the low 16 bits are stored
    std::string_view description; // empty: NULL
    std::string_view conversion;
    std::string_view alarm;
    std::string_view messagePrefix;
};

// A row's or loop folder's name: every "#" of the pattern becomes the loop
// number in decimal.
std::string ReplaceLoopNumber(std::string_view pattern, LONG loopNumber);

class CItemGenerators {
public:
    // A device or folder of the writer; null when it could not be made.
    using Parent = void*;

    // Progress weights of phase 3: per station, and per loop of a type.
    static constexpr LONG kStationWeight = 346;
    static LONG GetLoopWeight(LONG loopType);

    virtual ~CItemGenerators() = default;

    // ---- What the writer supplies ----
    virtual Parent AddFolder(Parent parent, const std::string& name) = 0;
    virtual Parent AddLoopFolder(Parent parent, const std::string& name, LONG loopType, LONG loopNumber) = 0;
    // One progress step of weight 1; the caption is filled with the current
    // device name, the current loop text and the number, in that order. A
    // cancel throws configdb::CUserException.
    virtual void AddGeneratorProgress(const char* caption, LONG number) = 0;
    // A generator's rows under the folder come between these two (also when
    // a cancel leaves it); count IDs of data items are reserved for them.
    virtual void BeginGenerator(Parent folder, LONG count) = 0;
    virtual void EndGenerator() = 0;
    // Writes one row; failures are the writer's to report, and generation
    // goes on with the next row.
    virtual void AddGeneratedItem(Parent parent, const CGeneratedRow& row) = 0;

    // ---- Loops ----
    // The loop folder named by the tag ("#": the loop number) with the
    // subfolders and items of its type; other types leave it empty.
    void AddLoop(Parent device, const std::string& loopTag, LONG loopNumber, LONG loopType);
    // The subfolders whose rows a loop builds rather than reads from a table.
    void AddSeqVarIntItems(Parent folder, LONG loop);
    void AddSeqStaticIntItems(Parent folder, LONG loop);
    void AddSeqVarRealItems(Parent folder, LONG loop);
    void AddSeqStaticRealItems(Parent folder, LONG loop);

    void AddAnalogVarIntItems(Parent folder, LONG loop);
    void AddAnalogVarRealItems(Parent folder, LONG loop);

    void AddDiscreteStringItems(Parent folder, LONG loop);
    void AddDiscreteCoilItems(Parent folder, LONG loop);
    void AddPushbuttonStringItems(Parent folder, LONG loop);
    void AddPushbuttonCoilItems(Parent folder, LONG loop);

    // ---- The station ----
    // The 51 items that phase 2 reads back, in the order it reads them.
    void AddLoopTypeItems(Parent folder);
    // The station's own items, its loop tags and the station-wide folders.
    void AddStationData(Parent device);
    void AddStationItems(Parent device);
    void AddLoopTagItems(Parent device);
    void AddSeqMaskItems(Parent folder);
    void AddRealTimeTripItems(Parent folder);
    void AddSeqTimeAnalogItems(Parent folder);
    void AddTimerBlockItems(Parent folder);
    void AddSeqIoCoilItems(Parent folder);
    void AddTrendItems(Parent folder);
    void AddLonWorksIoItems(Parent folder);
    void AddUniversalBusFolders(Parent folder);
    void AddUbModuleTypeItems(Parent folder);
    void AddUbDiscreteIoItems(Parent folder);

    struct CRowDef;
    struct CTableDef;

private:
    // Holds a generator's transaction from BeginGenerator to EndGenerator.
    class CGeneratorScope {
    public:
        CGeneratorScope(CItemGenerators& generators, Parent folder, LONG count) : m_generators(generators)
        {
            m_generators.BeginGenerator(folder, count);
        }
        ~CGeneratorScope() { m_generators.EndGenerator(); }
        CGeneratorScope(const CGeneratorScope&) = delete;
        CGeneratorScope& operator=(const CGeneratorScope&) = delete;

    private:
        CItemGenerators& m_generators;
    };
    // The form of a table generator: its step, its scope, its rows.
    void WriteTable(Parent folder, LONG loop, const CTableDef& table);
    // The sequencer's input and output masks of five steps from firstStep,
    // three groups a step, from the register base on.
    void AddSeqStepMasks(Parent folder, LONG loop, const char* caption, int firstStep, LONG base);
    void Row(Parent folder, LONG loop, LONG location, LONG address, LONG type, LONG length, std::string_view name,
             std::string_view description, std::string_view conversion = {});
};

} // namespace configauto
