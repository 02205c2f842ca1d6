// Column maps of the per-table classes: ordinal, name (null: bound but
// unnamed), binding type, buffer size, status bound, role, referenced table,
// caption string id, list position, shown, width, alignment (1 right).
#include "configurator/database/TableObjects.h"

namespace configdb {
namespace {

using Entry = CDataAccessBase::CColumnMapEntry;

// Ordinal 2 keeps its place in the row as a four-byte integer but has no name, so the list shows
// Name alone. Columns that have no caption carry -1 as string id and 0 as list position. The 51
// bytes of Name hold up to 50 bytes of text and the terminating zero.
constexpr Entry kRootTablesMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, nullptr, DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 2, true, 150, 0},
};

// Ordinals follow the column order of the table, list positions the order on screen: Type has
// ordinal 9 but position 5, Address ordinal 8 but position 7. Ordinals 18 to 22 are the columns
// that CDBUpgradeFrom2To3 appends to Devices one by one, so their order here and there must agree.
// Parameters and the two TemplateID columns hold IDs of rows in the table named beside their role.
constexpr Entry kDevicesMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "Simulate", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2001, 4, true, 60, 0},
    {6, "IPAddress", DBTYPE_STR, 17, false, DAB_ROLE_NONE, nullptr, 363, 6, true, 100, 0},
    {7, "TCPPort", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 205, 8, true, 80, 1},
    {8, "Address", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 306, 7, true, 80, 1},
    {9, "Type", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 307, 5, true, 80, 0},
    {10, "Parameters", DBTYPE_I4, 4, false, DAB_ROLE_REFERENCE, "DeviceParameters", 334, 11, true, 80, 0},
    {11, "ReadTimeout", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 335, 12, true, 80, 1},
    {12, "WriteTimeout", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 336, 13, true, 80, 1},
    {13, "TimeoutsToSuspend", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 481, 14, true, 80, 1},
    {14, "SuspendPeriodBeforeRead", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 202, 16, true, 80, 1},
    {15, "SuspendPeriod", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 482, 15, true, 80, 1},
    {16, "MaxMergeBits", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 332, 9, true, 80, 1},
    {17, "MaxMergeWords", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 333, 10, true, 80, 1},
    {18, "UseTemplateSimple", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2020, 17, false, 80, 1},
    {19, "TemplateIDSimple", DBTYPE_I4, 4, false, DAB_ROLE_REFERENCE, "Template1FoldersRoot", 2021, 18, true, 80, 0},
    {20, "UseTemplateParam", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2022, 19, false, 80, 1},
    {21, "TemplateIDParam", DBTYPE_I4, 4, false, DAB_ROLE_REFERENCE, "Template2FoldersRoot", 2023, 20, true, 80, 0},
    {22, "StartingAddressBase", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 2030, 21, false, 80, 1},
};

// The order is that of FolderTable with its device columns: eight columns common to all folders,
// then five template settings. RecursiveParentID has its status bound because a folder directly
// under a device has NULL there, which must stay distinct from an ID. ParentID is the device at
// every depth, as CopyFolderLevel writes it. The TemplateID columns bind a status here, while
// kDevicesMap binds the same two by value only.
constexpr Entry kFoldersMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "RecursiveParentID", DBTYPE_I4, 4, true, DAB_ROLE_RECURSIVEPARENT, nullptr, -1, 0, false, 0, 0},
    {4, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 4, true, 150, 0},
    {5, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {6, "Simulate", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2001, 5, true, 60, 0},
    {7, "LoopType", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 2008, 6, false, 150, 0},
    {8, "LoopNumber", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 2009, 7, false, 80, 1},
    {9, "UseTemplateSimple", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2020, 8, false, 80, 1},
    {10, "TemplateIDSimple", DBTYPE_I4, 4, true, DAB_ROLE_REFERENCE, "Template1FoldersRoot", 2021, 9, true, 80, 0},
    {11, "UseTemplateParam", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2022, 10, false, 80, 1},
    {12, "TemplateIDParam", DBTYPE_I4, 4, true, DAB_ROLE_REFERENCE, "Template2FoldersRoot", 2023, 11, true, 80, 0},
    {13, "StartingAddressBase", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 2030, 12, false, 80, 1},
};

// Two classes read this map: CDataItemsDAB as it stands and CTemplate2DataItemsDAB with changes
// made by ordinal, so moving a row here means changing the ordinals tested there. The order must
// match the columns array of DataItemTable; ordinal 9, unnamed here, is VectorLowerBound in that
// table. The references all bind a status, because an item may have no signal, conversion or alarm
// definition and then holds NULL. The 256 bytes of ManualValue are 255 and the terminating zero.
constexpr Entry kDataItemsMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "Monitor", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {6, "Simulate", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2001, 4, true, 60, 0},
    {7, "SimulationSignal", DBTYPE_I4, 4, true, DAB_ROLE_REFERENCE, "SimulationSignals", 339, 5, false, 80, 0},
    {8, "Vector", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 483, 13, false, 60, 0},
    {9, nullptr, DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {10, "VectorNumElements", DBTYPE_I4, 4, true, DAB_ROLE_NONE, nullptr, 484, 14, false, 80, 1},
    {11, "Manual", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 337, 15, false, 80, 0},
    {12, "ManualValue", DBTYPE_STR, 256, true, DAB_ROLE_NONE, nullptr, 338, 16, false, 150, 0},
    {13, "UseConversion", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2002, 17, false, 80, 0},
    {14, "Conversion", DBTYPE_I4, 4, true, DAB_ROLE_REFERENCE, "Conversions", 340, 18, false, 80, 0},
    {15, "EUUnits", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 348, 23, false, 150, 0},
    {16, "Description", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 349, 24, false, 150, 0},
    {17, "CloseLabel", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 350, 25, false, 150, 0},
    {18, "OpenLabel", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 351, 26, false, 150, 0},
    {19, "DefDisplay", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 352, 27, false, 150, 0},
    {20, "FgColor", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 353, 28, false, 80, 0},
    {21, "BkColor", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 354, 29, false, 80, 0},
    {22, "Blink", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 355, 30, false, 80, 0},
    {23, "BMPFile", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 356, 31, false, 150, 0},
    {24, "SoundFile", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 357, 32, false, 150, 0},
    {25, "HTMLFile", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 358, 33, false, 150, 0},
    {26, "AVIFile", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 359, 34, false, 150, 0},
    {27, "LocationType", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 341, 6, true, 150, 0},
    {28, "StartingAddress", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 342, 7, true, 80, 1},
    {29, "BitField", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 343, 8, false, 80, 0},
    {30, "BitNumber", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 344, 9, false, 80, 1},
    {31, "BitCount", DBTYPE_I4, 4, true, DAB_ROLE_NONE, nullptr, 345, 10, false, 80, 1},
    {32, "ModbusType", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 346, 11, true, 80, 0},
    {33, "DataLength", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 347, 12, false, 80, 1},
    {34, "GenerateAlarms", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 458, 20, true, 100, 0},
    {35, "MessagePrefix", DBTYPE_STR, 51, true, DAB_ROLE_NONE, nullptr, 459, 19, false, 150, 0},
    {36, "DigitalAlarmDefinition", DBTYPE_I4, 4, true, DAB_ROLE_REFERENCE, "DigitalAlarmDefinitions", 457, 22, true,
     100, 0},
    {37, "LimitAlarmDefinition", DBTYPE_I4, 4, true, DAB_ROLE_REFERENCE, "LimitAlarmDefinitions", 456, 21, true, 100,
     0},
};

// The limits are doubles in eight-byte buffers and are shown right-aligned, while Type and
// Clamping are integers shown from the left. No column binds a status, so a NULL could not be told
// from a value through this map. Data items point at these rows through their Conversion column.
constexpr Entry kConversionsMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "Type", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 307, 4, true, 80, 0},
    {6, "LowEU", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 310, 5, true, 80, 1},
    {7, "HighEU", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 311, 6, true, 80, 1},
    {8, "LowIR", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 312, 7, true, 80, 1},
    {9, "HighIR", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 313, 8, true, 80, 1},
    {10, "Clamping", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 2000, 9, true, 80, 0},
    {11, "LowClamp", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 314, 10, true, 80, 1},
    {12, "HighClamp", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 315, 11, true, 80, 1},
};

// Of the 39 ordinals only twelve have a name; the other 27 hold their place so that WordSwap and
// SwapBits keep ordinals 38 and 39. Removing an unnamed row because nothing shows it would take a
// column out of the row layout. The list starts with the two write limits, ordinals 13 and 14 at
// positions 4 and 5, and puts the four read limits after them.
constexpr Entry kDeviceParametersMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "ReadCoilStatus_MaxCoils", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 318, 6, true, 80, 1},
    {6, "ReadInputStatus_MaxInputs", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 321, 9, true, 80, 1},
    {7, "ReadHoldingRegisters_MaxRegisters", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 319, 7, true, 80, 1},
    {8, "ReadInputRegisters_MaxRegisters", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 320, 8, true, 80, 1},
    {9, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {10, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {11, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {12, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {13, "ForceMultipleCoils_MaxCoils", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 316, 4, true, 80, 1},
    {14, "LoadMultipleRegisters_MaxRegisters", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 317, 5, true, 80, 1},
    {15, nullptr, DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {16, nullptr, DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {17, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {18, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {19, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {20, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {21, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {22, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {23, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {24, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {25, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {26, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {27, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {28, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {29, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {30, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {31, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {32, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {33, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {34, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {35, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {36, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {37, nullptr, DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, -1, 0, false, 0, 0},
    {38, "WordSwap", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 361, 10, true, 80, 1},
    {39, "SwapBits", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 362, 11, true, 80, 1},
};

// NumSteps is the last column of the row but stands at position 6, between Amplitude and Period,
// so ordinals and list positions must be edited apart. It is also the one integer among the
// numeric settings, which are doubles otherwise, apart from Type. Data items refer to these rows
// through SimulationSignal.
constexpr Entry kSimulationSignalsMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "Type", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 307, 4, true, 80, 0},
    {6, "Position", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 326, 9, true, 80, 1},
    {7, "Amplitude", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 322, 5, true, 80, 1},
    {8, "Period", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 360, 7, true, 80, 1},
    {9, "Phase", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 324, 8, true, 80, 1},
    {10, "Ratio", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 325, 10, true, 80, 1},
    {11, "NumSteps", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 323, 6, true, 80, 1},
};

// After the common columns come four groups of five: enable, value, message, severity and
// acknowledgement, for LoLo from ordinal 9, Lo from 14, Hi from 19 and HiHi from 24. The list
// turns this round and sorts by kind, highest limit first: the values of HiHi, Hi, Lo and LoLo
// have positions 6, 7, 8 and 9, the enables 10 to 13. Only Name and the four values are shown; the
// rest have a caption and width but start hidden.
constexpr Entry kLimitAlarmDefinitionsMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "UpdateRate", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 460, 5, false, 80, 1},
    {6, "ReturnToNormalEnable", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 465, 26, false, 80, 0},
    {7, "ReturnToNormalMessageBody", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 466, 27, false, 150, 0},
    {8, "DeadBand", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 439, 4, false, 80, 0},
    {9, "LoLoEnable", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 447, 13, false, 80, 0},
    {10, "LoLoValue", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 442, 9, true, 80, 1},
    {11, "LoLoMessageBody", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 451, 20, false, 150, 0},
    {12, "LoLoSeverity", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 455, 21, false, 80, 1},
    {13, "LoLoAckRequired", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 464, 25, false, 80, 0},
    {14, "LoEnable", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 446, 12, false, 80, 0},
    {15, "LoValue", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 443, 8, true, 80, 1},
    {16, "LoMessageBody", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 450, 18, false, 150, 0},
    {17, "LoSeverity", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 454, 19, false, 80, 1},
    {18, "LoAckRequired", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 463, 24, false, 80, 0},
    {19, "HiEnable", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 445, 11, false, 80, 0},
    {20, "HiValue", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 441, 7, true, 80, 1},
    {21, "HiMessageBody", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 449, 16, false, 150, 0},
    {22, "HiSeverity", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 453, 17, false, 80, 1},
    {23, "HiAckRequired", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 462, 23, false, 80, 0},
    {24, "HiHiEnable", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 444, 10, false, 80, 0},
    {25, "HiHiValue", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 440, 6, true, 80, 1},
    {26, "HiHiMessageBody", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 448, 14, false, 150, 0},
    {27, "HiHiSeverity", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 452, 15, false, 80, 1},
    {28, "HiHiAckRequired", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 461, 22, false, 80, 0},
};

// The first seven ordinals have the names and types of kLimitAlarmDefinitionsMap, but the
// return-to-normal pair has positions 10 and 11 here and 26 and 27 there, so the rows cannot be
// shared as they are. AlarmValue is a two-byte boolean, not a limit: the alarm depends on one of
// two states.
constexpr Entry kDigitalAlarmDefinitionsMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "UpdateRate", DBTYPE_R8, 8, false, DAB_ROLE_NONE, nullptr, 460, 5, false, 80, 1},
    {6, "ReturnToNormalEnable", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 465, 10, false, 80, 0},
    {7, "ReturnToNormalMessageBody", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 466, 11, false, 150, 0},
    {8, "Enable", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 435, 4, false, 80, 0},
    {9, "AlarmValue", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 436, 6, true, 80, 1},
    {10, "MessageBody", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 437, 7, false, 80, 1},
    {11, "Severity", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 438, 8, false, 80, 1},
    {12, "AckRequired", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 467, 9, false, 80, 0},
};

// This is the row that TemplateRootTable creates, five columns and no more: LoopType and
// LoopNumber, which some older tables carry at the end, are dropped by CDBUpgradeFrom3aTo31.
// Description has 256 bytes for the 255 characters its column allows, counted in single bytes,
// plus the terminating zero.
constexpr Entry kTemplateFoldersRootMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 3, true, 150, 0},
    {4, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {5, "Description", DBTYPE_STR, 256, false, DAB_ROLE_NONE, nullptr, 349, 5, true, 300, 0},
};

// These are the eight columns that FolderTable makes without its device columns, in the same order
// as the first eight of kFoldersMap. They are a map of their own because RecursiveParentID binds
// no status here and the positions from Simulate on are one higher. Position 5 is left unused, so
// positions may have gaps.
constexpr Entry kTemplateFoldersMap[] = {
    {1, "ID", DBTYPE_I4, 4, false, DAB_ROLE_ID, nullptr, -1, 0, false, 0, 0},
    {2, "ParentID", DBTYPE_I4, 4, false, DAB_ROLE_PARENTID, nullptr, -1, 0, false, 0, 0},
    {3, "RecursiveParentID", DBTYPE_I4, 4, false, DAB_ROLE_RECURSIVEPARENT, nullptr, -1, 0, false, 0, 0},
    {4, "Name", DBTYPE_STR, 51, false, DAB_ROLE_NONE, nullptr, 300, 4, true, 150, 0},
    {5, "Sequence", DBTYPE_I4, 4, false, DAB_ROLE_SEQUENCE, nullptr, -1, 0, false, 0, 0},
    {6, "Simulate", DBTYPE_BOOL, 2, false, DAB_ROLE_NONE, nullptr, 2001, 6, true, 60, 0},
    {7, "LoopType", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 2008, 7, false, 150, 0},
    {8, "LoopNumber", DBTYPE_I4, 4, false, DAB_ROLE_NONE, nullptr, 2009, 8, false, 80, 1},
};

} // namespace

// The methods below differ only in the map they pass on, and the last one also edits the result.
// They are const and keep nothing between calls, so repeated calls for one object start from the
// same constant map.
HRESULT CRootTablesDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    // std::size takes the number of rows from the array itself, so adding or removing a row needs
    // no second change here.
    return FillFromMap(kRootTablesMap, ULONG(std::size(kRootTablesMap)), count, columns);
}

HRESULT CDevicesDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    // The result has 22 columns. A Devices table from before the template columns has seventeen,
    // so the conversion in CDBUpgradeFrom2To3 has to run before this layout fits it.
    return FillFromMap(kDevicesMap, ULONG(std::size(kDevicesMap)), count, columns);
}

HRESULT CFoldersDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    // This layout fits the single Folders table that holds folders of every depth. The older
    // Folders1 to Folders3 have no RecursiveParentID, so from ordinal 3 on their columns stand
    // elsewhere.
    return FillFromMap(kFoldersMap, ULONG(std::size(kFoldersMap)), count, columns);
}

HRESULT CDataItemsDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    // The map goes out unchanged, with the address at ordinal 28 as StartingAddress. Tables made
    // by DataItemTable with an offset have another name in that place and are served by
    // CTemplate2DataItemsDAB.
    return FillFromMap(kDataItemsMap, ULONG(std::size(kDataItemsMap)), count, columns);
}

HRESULT CConversionsDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    return FillFromMap(kConversionsMap, ULONG(std::size(kConversionsMap)), count, columns);
}

HRESULT CDeviceParametersDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    // The count includes the unnamed columns, so code that walks the result must expect entries
    // whose map row has a null name.
    return FillFromMap(kDeviceParametersMap, ULONG(std::size(kDeviceParametersMap)), count, columns);
}

HRESULT CSimulationSignalsDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    return FillFromMap(kSimulationSignalsMap, ULONG(std::size(kSimulationSignalsMap)), count, columns);
}

HRESULT CLimitAlarmDefinitionsDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    return FillFromMap(kLimitAlarmDefinitionsMap, ULONG(std::size(kLimitAlarmDefinitionsMap)), count, columns);
}

HRESULT CDigitalAlarmDefinitionsDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    return FillFromMap(kDigitalAlarmDefinitionsMap, ULONG(std::size(kDigitalAlarmDefinitionsMap)), count, columns);
}

HRESULT CTemplateFoldersRootDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    return FillFromMap(kTemplateFoldersRootMap, ULONG(std::size(kTemplateFoldersRootMap)), count, columns);
}

HRESULT CTemplateFoldersDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    // Folders below devices need kFoldersMap instead: its five further columns do not exist in a
    // table made for templates.
    return FillFromMap(kTemplateFoldersMap, ULONG(std::size(kTemplateFoldersMap)), count, columns);
}

// The data-item map but for the starting address, an offset here, and no
// status bound for VectorNumElements and BitCount.
HRESULT CTemplate2DataItemsDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    // The caller's array is filled from the shared map first and then changed in place. The map is
    // constant and stays as it is, so CDataItemsDAB keeps its own name and bindings.
    HRESULT hr = FillFromMap(kDataItemsMap, ULONG(std::size(kDataItemsMap)), count, columns);
    // With a null array there is nothing to change, and after a failure the entries must not be
    // relied on; both cases hand back the result of the fill.
    if (FAILED(hr) || columns == nullptr) return hr;
    // The bound is the count as FillFromMap leaves it, not the size of the map.
    for (ULONG i = 0; i < count; ++i) {
        // A reference is needed here: changes to a copy would never reach the caller's array.
        DAB_COLUMN_INFO& c = columns[i];
        // Columns are recognised by ordinal, not by array index: ordinal 28 is row 27 of the map
        // when counted from zero. Only name and caption change, so type, size, list position and
        // width remain those of StartingAddress.
        if (c.binding.iOrdinal == 28) {
            // DataItemTable gives the column this name when called with its offset argument true,
            // as for Template2DataItemsRoot and Template2DataItems.
            c.name = "StartingAddressOffset";
            c.captionId = 2031;
        }
        // The map binds a status for both ordinals. Clearing it leaves value-only bindings, so a
        // reader of these rows gets no separate mark for NULL.
        if (c.binding.iOrdinal == 10 || c.binding.iOrdinal == 31) c.binding.bStatus = false;
    }
    return hr;
}

} // namespace configdb
