// The column names of every table of the current structure, in their order:
// what the upgrade steps expect of the tables they do not change.
#include "configurator/database/CUpgradeDBManager.h"

namespace configdb {

const std::vector<UpgradeTableSchema>& CurrentStructure()
{
    static const std::vector<UpgradeTableSchema> kTables = {
        {"AddressSpaceRoot", {"ID", "ParentID", "Name", "Sequence"}},
        {"ConversionsRoot", {"ID", "ParentID", "Name", "Sequence"}},
        {"DeviceParametersRoot", {"ID", "ParentID", "Name", "Sequence"}},
        {"SimulationSignalsRoot", {"ID", "ParentID", "Name", "Sequence"}},
        {"AlarmDefinitionsRoot", {"ID", "ParentID", "Name", "Sequence"}},
        {"TemplatesRoot", {"ID", "ParentID", "Name", "Sequence"}},
        {"Devices", {"ID", "ParentID", "Name", "Sequence", "Simulate", "IPAddress", "TCPPort", "Address", "Type", "Parameters", "ReadTimeout", "WriteTimeout", "TimeoutsToSuspend", "SuspendPeriodBeforeRead", "SuspendPeriod", "MaxMergeBits", "MaxMergeWords", "UseTemplateSimple", "TemplateIDSimple", "UseTemplateParam", "TemplateIDParam", "StartingAddressBase"}},
        {"Folders", {"ID", "ParentID", "RecursiveParentID", "Name", "Sequence", "Simulate", "LoopType", "LoopNumber", "UseTemplateSimple", "TemplateIDSimple", "UseTemplateParam", "TemplateIDParam", "StartingAddressBase"}},
        {"DataItemsRoot", {"ID", "ParentID", "Name", "Sequence", "Monitor", "Simulate", "SimulationSignal", "Vector", "VectorLowerBound", "VectorNumElements", "Manual", "ManualValue", "UseConversion", "Conversion", "EUUnits", "Description", "CloseLabel", "OpenLabel", "DefDisplay", "FgColor", "BkColor", "Blink", "BMPFile", "SoundFile", "HTMLFile", "AVIFile", "LocationType", "StartingAddress", "BitField", "BitNumber", "BitCount", "ModbusType", "DataLength", "GenerateAlarms", "MessagePrefix", "DigitalAlarmDefinition", "LimitAlarmDefinition"}},
        {"DataItems", {"ID", "ParentID", "Name", "Sequence", "Monitor", "Simulate", "SimulationSignal", "Vector", "VectorLowerBound", "VectorNumElements", "Manual", "ManualValue", "UseConversion", "Conversion", "EUUnits", "Description", "CloseLabel", "OpenLabel", "DefDisplay", "FgColor", "BkColor", "Blink", "BMPFile", "SoundFile", "HTMLFile", "AVIFile", "LocationType", "StartingAddress", "BitField", "BitNumber", "BitCount", "ModbusType", "DataLength", "GenerateAlarms", "MessagePrefix", "DigitalAlarmDefinition", "LimitAlarmDefinition"}},
        {"Conversions", {"ID", "ParentID", "Name", "Sequence", "Type", "LowEU", "HighEU", "LowIR", "HighIR", "Clamping", "LowClamp", "HighClamp"}},
        {"IntrinsicConversions", {"ID", "ParentID"}},
        {"DeviceParameters", {"ID", "ParentID", "Name", "Sequence", "ReadCoilStatus_MaxCoils", "ReadInputStatus_MaxInputs", "ReadHoldingRegisters_MaxRegisters", "ReadInputRegisters_MaxRegisters", "Program484_Supported", "Poll484_Supported", "ProgramGeneral_Supported", "PollGeneral_Supported", "ForceMultipleCoils_MaxCoils", "LoadMultipleRegisters_MaxRegisters", "Program_BufferSize", "ExtendedMemorySize", "DiagnosticCode00", "DiagnosticCode01", "DiagnosticCode02", "DiagnosticCode03", "DiagnosticCode04", "DiagnosticCode05", "DiagnosticCode06", "DiagnosticCode07", "DiagnosticCode08", "DiagnosticCode09", "DiagnosticCode10", "DiagnosticCode11", "DiagnosticCode12", "DiagnosticCode13", "DiagnosticCode14", "DiagnosticCode15", "DiagnosticCode16", "DiagnosticCode17", "DiagnosticCode18", "DiagnosticCode19", "DiagnosticCode20", "WordSwap", "SwapBits"}},
        {"SimulationSignals", {"ID", "ParentID", "Name", "Sequence", "Type", "Position", "Amplitude", "Period", "Phase", "Ratio", "NumSteps"}},
        {"LimitAlarmDefinitions", {"ID", "ParentID", "Name", "Sequence", "UpdateRate", "ReturnToNormalEnable", "ReturnToNormalMessageBody", "Deadband", "LoLoEnable", "LoLoValue", "LoLoMessageBody", "LoLoSeverity", "LoLoAckRequired", "LoEnable", "LoValue", "LoMessageBody", "LoSeverity", "LoAckRequired", "HiEnable", "HiValue", "HiMessageBody", "HiSeverity", "HiAckRequired", "HiHiEnable", "HiHiValue", "HiHiMessageBody", "HiHiSeverity", "HiHiAckRequired"}},
        {"DigitalAlarmDefinitions", {"ID", "ParentID", "Name", "Sequence", "UpdateRate", "ReturnToNormalEnable", "ReturnToNormalMessageBody", "Enable", "AlarmValue", "MessageBody", "Severity", "AckRequired"}},
        {"Template1FoldersRoot", {"ID", "ParentID", "Name", "Sequence", "Description"}},
        {"Template1Folders", {"ID", "ParentID", "RecursiveParentID", "Name", "Sequence", "Simulate", "LoopType", "LoopNumber"}},
        {"Template1DataItemsRoot", {"ID", "ParentID", "Name", "Sequence", "Monitor", "Simulate", "SimulationSignal", "Vector", "VectorLowerBound", "VectorNumElements", "Manual", "ManualValue", "UseConversion", "Conversion", "EUUnits", "Description", "CloseLabel", "OpenLabel", "DefDisplay", "FgColor", "BkColor", "Blink", "BMPFile", "SoundFile", "HTMLFile", "AVIFile", "LocationType", "StartingAddress", "BitField", "BitNumber", "BitCount", "ModbusType", "DataLength", "GenerateAlarms", "MessagePrefix", "DigitalAlarmDefinition", "LimitAlarmDefinition"}},
        {"Template1DataItems", {"ID", "ParentID", "Name", "Sequence", "Monitor", "Simulate", "SimulationSignal", "Vector", "VectorLowerBound", "VectorNumElements", "Manual", "ManualValue", "UseConversion", "Conversion", "EUUnits", "Description", "CloseLabel", "OpenLabel", "DefDisplay", "FgColor", "BkColor", "Blink", "BMPFile", "SoundFile", "HTMLFile", "AVIFile", "LocationType", "StartingAddress", "BitField", "BitNumber", "BitCount", "ModbusType", "DataLength", "GenerateAlarms", "MessagePrefix", "DigitalAlarmDefinition", "LimitAlarmDefinition"}},
        {"Template2FoldersRoot", {"ID", "ParentID", "Name", "Sequence", "Description"}},
        {"Template2Folders", {"ID", "ParentID", "RecursiveParentID", "Name", "Sequence", "Simulate", "LoopType", "LoopNumber"}},
        {"Template2DataItemsRoot", {"ID", "ParentID", "Name", "Sequence", "Monitor", "Simulate", "SimulationSignal", "Vector", "VectorLowerBound", "VectorNumElements", "Manual", "ManualValue", "UseConversion", "Conversion", "EUUnits", "Description", "CloseLabel", "OpenLabel", "DefDisplay", "FgColor", "BkColor", "Blink", "BMPFile", "SoundFile", "HTMLFile", "AVIFile", "LocationType", "StartingAddressOffset", "BitField", "BitNumber", "BitCount", "ModbusType", "DataLength", "GenerateAlarms", "MessagePrefix", "DigitalAlarmDefinition", "LimitAlarmDefinition"}},
        {"Template2DataItems", {"ID", "ParentID", "Name", "Sequence", "Monitor", "Simulate", "SimulationSignal", "Vector", "VectorLowerBound", "VectorNumElements", "Manual", "ManualValue", "UseConversion", "Conversion", "EUUnits", "Description", "CloseLabel", "OpenLabel", "DefDisplay", "FgColor", "BkColor", "Blink", "BMPFile", "SoundFile", "HTMLFile", "AVIFile", "LocationType", "StartingAddressOffset", "BitField", "BitNumber", "BitCount", "ModbusType", "DataLength", "GenerateAlarms", "MessagePrefix", "DigitalAlarmDefinition", "LimitAlarmDefinition"}},
        {"IDSequences", {"SeqName", "ID"}},
        {"TableIDs", {"ID", "TableName"}},
        {"DeletedObjects", {"Sequence", "TimeStamp", "TableID", "ID"}},
        {"DBVersions", {"DatabaseID", "MajorVerNumber", "MinorVerNumber", "Description", "InfoOnly"}},
    };
    return kTables;
}

} // namespace configdb
