// The rows of the driver's own tables (device parameter sets and the twelve
// node tables) and of DeletedObjects, as the loaders read them: one plain
// struct per layout with the columns in database order. A NULL column reads
// as 0 or an empty text (the loaders clear the row before every fetch);
// boolean columns hold the database's 16-bit value (-1 true, 0 false); texts
// are UTF-16 with room for every character of their column. The accessors'
// bindings are checked against the schema's columns by TableColumnsTests.
#pragma once

#include "ServerToolkit/RuntimeLIB/configuration/public/DefinitionRows.h"

inline constexpr size_t kDiagnosticCodes = 21;

struct CDeviceParametersRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    LONG ReadCoilStatus_MaxCoils;
    LONG ReadInputStatus_MaxInputs;
    LONG ReadHoldingRegisters_MaxRegisters;
    LONG ReadInputRegisters_MaxRegisters;
    SHORT Program484_Supported;
    SHORT Poll484_Supported;
    SHORT ProgramGeneral_Supported;
    SHORT PollGeneral_Supported;
    LONG ForceMultipleCoils_MaxCoils;
    LONG LoadMultipleRegisters_MaxRegisters;
    LONG Program_BufferSize;
    LONG ExtendedMemorySize;
    SHORT DiagnosticCode[kDiagnosticCodes]; // DiagnosticCode00 to DiagnosticCode20
    SHORT WordSwap;
    SHORT SwapBits;
};

struct CDeviceRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    SHORT Simulate;
    WCHAR IPAddress[TextColumnUnits(16)];
    LONG TCPPort;
    LONG Address;
    LONG Type;
    LONG Parameters;
    LONG ReadTimeout;
    LONG WriteTimeout;
    LONG TimeoutsToSuspend;
    LONG SuspendPeriodBeforeRead;
    LONG SuspendPeriod;
    LONG MaxMergeBits;
    LONG MaxMergeWords;
    SHORT UseTemplateSimple;
    LONG TemplateIDSimple;
    SHORT UseTemplateParam;
    LONG TemplateIDParam;
    LONG StartingAddressBase;
};

// Folders (a folder of a device or of another folder).
struct CFolderRow {
    LONG ID;
    LONG ParentID;
    LONG RecursiveParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    SHORT Simulate;
    LONG LoopType;
    LONG LoopNumber;
    SHORT UseTemplateSimple;
    LONG TemplateIDSimple;
    SHORT UseTemplateParam;
    LONG TemplateIDParam;
    LONG StartingAddressBase;
};

// DataItemsRoot, DataItems and the item tables of both template kinds; in
// the Template2 tables StartingAddress holds the StartingAddressOffset.
struct CDataItemRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    SHORT Monitor;
    SHORT Simulate;
    LONG SimulationSignal;
    SHORT Vector;
    LONG VectorLowerBound;
    LONG VectorNumElements;
    SHORT Manual;
    WCHAR ManualValue[TextColumnUnits(255)];
    SHORT UseConversion;
    LONG Conversion;
    WCHAR EUUnits[kNameUnits];
    WCHAR Description[kNameUnits];
    WCHAR CloseLabel[kNameUnits];
    WCHAR OpenLabel[kNameUnits];
    WCHAR DefDisplay[kNameUnits];
    LONG FgColor;
    LONG BkColor;
    SHORT Blink;
    WCHAR BMPFile[kNameUnits];
    WCHAR SoundFile[kNameUnits];
    WCHAR HTMLFile[kNameUnits];
    WCHAR AVIFile[kNameUnits];
    LONG LocationType;
    LONG StartingAddress;
    SHORT BitField;
    LONG BitNumber;
    LONG BitCount;
    LONG ModbusType;
    LONG DataLength;
    SHORT GenerateAlarms;
    WCHAR MessagePrefix[kNameUnits];
    LONG DigitalAlarmDefinition;
    LONG LimitAlarmDefinition;
};

// Template1FoldersRoot and Template2FoldersRoot: one row per template.
struct CTemplateFoldersRootRow {
    LONG ID;
    LONG ParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    WCHAR Description[TextColumnUnits(255)];
};

// Template1Folders and Template2Folders.
struct CTemplateFolderRow {
    LONG ID;
    LONG ParentID;
    LONG RecursiveParentID;
    WCHAR Name[kNameUnits];
    LONG Sequence;
    SHORT Simulate;
    LONG LoopType;
    LONG LoopNumber;
};

struct CDeletedObjectRow {
    LONG Sequence;
    double TimeStamp; // OLE date
    LONG TableID;
    LONG ID;
};
