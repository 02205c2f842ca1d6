-- The configuration database: every table with its columns in binding
-- order, defaults, keys, indexes and relationships, and the rows of a new
-- database. The build turns this script into the template database.
--
-- Conventions: LONG and Yes/No columns are INTEGER (Yes -1, No 0), DOUBLE is
-- REAL, dates are REAL OLE automation dates (local time); TEXT(n) columns
-- hold at most n characters, compare without regard to letter case and,
-- where a column's CHECK says so, refuse a zero-length text (an empty value
-- is NULL). Tables are STRICT, so a value of the wrong type is refused rather
-- than stored. IDs are assigned by the configurator, never by the engine,
-- except the auto-numbers of TableIDs and DeletedObjects. Index names carry
-- their table's name, since index names are global in SQLite. A folder's
-- NULL RecursiveParentID counts as one value in the unique keys (as
-- -2147483649, which no 32-bit ID can be), so that the names of a device's
-- top-level folders stay unique.

-- Root tables: one row each.
CREATE TABLE AddressSpaceRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX AddressSpaceRoot_AddressSpaceRootParentID ON AddressSpaceRoot (ParentID);
CREATE UNIQUE INDEX AddressSpaceRoot_ParentID ON AddressSpaceRoot (ParentID, Name);
CREATE INDEX AddressSpaceRoot_Sequence ON AddressSpaceRoot (Sequence);

CREATE TABLE ConversionsRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX ConversionsRoot_ConversionsRootParentID ON ConversionsRoot (ParentID);
CREATE UNIQUE INDEX ConversionsRoot_ParentID ON ConversionsRoot (ParentID, Name);
CREATE INDEX ConversionsRoot_Sequence ON ConversionsRoot (Sequence);

CREATE TABLE DeviceParametersRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX DeviceParametersRoot_DeviceParametersRootParentID ON DeviceParametersRoot (ParentID);
CREATE UNIQUE INDEX DeviceParametersRoot_ParentID ON DeviceParametersRoot (ParentID, Name);
CREATE INDEX DeviceParametersRoot_Sequence ON DeviceParametersRoot (Sequence);

CREATE TABLE SimulationSignalsRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX SimulationSignalsRoot_SimulationSignalsRootParentID ON SimulationSignalsRoot (ParentID);
CREATE UNIQUE INDEX SimulationSignalsRoot_ParentID ON SimulationSignalsRoot (ParentID, Name);
CREATE INDEX SimulationSignalsRoot_Sequence ON SimulationSignalsRoot (Sequence);

CREATE TABLE AlarmDefinitionsRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX AlarmDefinitionsRoot_AlarmDefinitionsRootParentID ON AlarmDefinitionsRoot (ParentID);
CREATE UNIQUE INDEX AlarmDefinitionsRoot_ParentID ON AlarmDefinitionsRoot (ParentID, Name);
CREATE INDEX AlarmDefinitionsRoot_Sequence ON AlarmDefinitionsRoot (Sequence);

CREATE TABLE TemplatesRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX TemplatesRoot_AddressSpaceRootParentID ON TemplatesRoot (ParentID);
CREATE UNIQUE INDEX TemplatesRoot_ParentID ON TemplatesRoot (ParentID, Name);
CREATE INDEX TemplatesRoot_Sequence ON TemplatesRoot (Sequence);

-- Devices: one row per Modbus/TCP device.
CREATE TABLE Devices (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'NewDevice' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    IPAddress TEXT DEFAULT '255.255.255.0' COLLATE NOCASE CHECK (length(IPAddress) BETWEEN 1 AND 16),
    TCPPort INTEGER DEFAULT 502,
    Address INTEGER DEFAULT 1,
    Type INTEGER DEFAULT 10,
    Parameters INTEGER,
    ReadTimeout INTEGER DEFAULT 1000,
    WriteTimeout INTEGER DEFAULT 1000,
    TimeoutsToSuspend INTEGER DEFAULT 3,
    SuspendPeriodBeforeRead INTEGER DEFAULT 0,
    SuspendPeriod INTEGER DEFAULT 5000,
    MaxMergeBits INTEGER DEFAULT 160,
    MaxMergeWords INTEGER DEFAULT 5,
    UseTemplateSimple INTEGER DEFAULT 0 CHECK (UseTemplateSimple IN (0, -1)),
    TemplateIDSimple INTEGER,
    UseTemplateParam INTEGER DEFAULT 0 CHECK (UseTemplateParam IN (0, -1)),
    TemplateIDParam INTEGER,
    StartingAddressBase INTEGER DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT AddressSpaceRootDevices FOREIGN KEY (ParentID) REFERENCES AddressSpaceRoot (ID),
    CONSTRAINT DeviceParametersDevices FOREIGN KEY (Parameters) REFERENCES DeviceParameters (ID),
    CONSTRAINT Template1FoldersRootDevices FOREIGN KEY (TemplateIDSimple) REFERENCES Template1FoldersRoot (ID),
    CONSTRAINT Template2FoldersRootDevices FOREIGN KEY (TemplateIDParam) REFERENCES Template2FoldersRoot (ID)
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX Devices_ParentID ON Devices (ParentID, Name);
CREATE INDEX Devices_Sequence ON Devices (Sequence);

-- Folders of the device tree: ParentID is the device, RecursiveParentID the enclosing folder (NULL at the top).
CREATE TABLE Folders (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    RecursiveParentID INTEGER,
    Name TEXT NOT NULL DEFAULT 'NewFolder' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    LoopType INTEGER NOT NULL DEFAULT 0,
    LoopNumber INTEGER NOT NULL DEFAULT 0,
    UseTemplateSimple INTEGER DEFAULT 0 CHECK (UseTemplateSimple IN (0, -1)),
    TemplateIDSimple INTEGER,
    UseTemplateParam INTEGER DEFAULT 0 CHECK (UseTemplateParam IN (0, -1)),
    TemplateIDParam INTEGER,
    StartingAddressBase INTEGER DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT DevicesFolders1 FOREIGN KEY (ParentID) REFERENCES Devices (ID) ON DELETE CASCADE,
    CONSTRAINT FoldersFolders FOREIGN KEY (RecursiveParentID) REFERENCES Folders (ID) ON UPDATE CASCADE ON DELETE CASCADE,
    CONSTRAINT Template1FoldersRootFolders FOREIGN KEY (TemplateIDSimple) REFERENCES Template1FoldersRoot (ID),
    CONSTRAINT Template2FoldersRootFolders FOREIGN KEY (TemplateIDParam) REFERENCES Template2FoldersRoot (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX Folders_ParentID ON Folders (ParentID);
CREATE INDEX Folders_RecursiveParentID ON Folders (RecursiveParentID);
CREATE INDEX Folders_Sequence ON Folders (Sequence);
CREATE UNIQUE INDEX "Folders_Unique Parent" ON Folders (ParentID, IFNULL(RecursiveParentID, -2147483649), Name);

-- Data items directly under a device.
CREATE TABLE DataItemsRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'NewDataItem' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Monitor INTEGER DEFAULT 0 CHECK (Monitor IN (0, -1)),
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    SimulationSignal INTEGER,
    Vector INTEGER DEFAULT 0 CHECK (Vector IN (0, -1)),
    VectorLowerBound INTEGER DEFAULT 0,
    VectorNumElements INTEGER DEFAULT 20,
    Manual INTEGER DEFAULT 0 CHECK (Manual IN (0, -1)),
    ManualValue TEXT COLLATE NOCASE CHECK (length(ManualValue) BETWEEN 1 AND 255),
    UseConversion INTEGER DEFAULT -1 CHECK (UseConversion IN (0, -1)),
    Conversion INTEGER DEFAULT 1,
    EUUnits TEXT COLLATE NOCASE CHECK (length(EUUnits) BETWEEN 1 AND 50),
    Description TEXT COLLATE NOCASE CHECK (length(Description) BETWEEN 1 AND 50),
    CloseLabel TEXT COLLATE NOCASE CHECK (length(CloseLabel) BETWEEN 1 AND 50),
    OpenLabel TEXT COLLATE NOCASE CHECK (length(OpenLabel) BETWEEN 1 AND 50),
    DefDisplay TEXT COLLATE NOCASE CHECK (length(DefDisplay) BETWEEN 1 AND 50),
    FgColor INTEGER DEFAULT 0,
    BkColor INTEGER DEFAULT 0,
    Blink INTEGER DEFAULT 0 CHECK (Blink IN (0, -1)),
    BMPFile TEXT COLLATE NOCASE CHECK (length(BMPFile) BETWEEN 1 AND 50),
    SoundFile TEXT COLLATE NOCASE CHECK (length(SoundFile) BETWEEN 1 AND 50),
    HTMLFile TEXT COLLATE NOCASE CHECK (length(HTMLFile) BETWEEN 1 AND 50),
    AVIFile TEXT COLLATE NOCASE CHECK (length(AVIFile) BETWEEN 1 AND 50),
    LocationType INTEGER DEFAULT 4,
    StartingAddress INTEGER DEFAULT 1,
    BitField INTEGER DEFAULT 0 CHECK (BitField IN (0, -1)),
    BitNumber INTEGER DEFAULT 0,
    BitCount INTEGER DEFAULT 1,
    ModbusType INTEGER DEFAULT 7,
    DataLength INTEGER DEFAULT 10,
    GenerateAlarms INTEGER DEFAULT 0 CHECK (GenerateAlarms IN (0, -1)),
    MessagePrefix TEXT COLLATE NOCASE CHECK (length(MessagePrefix) BETWEEN 1 AND 50),
    DigitalAlarmDefinition INTEGER,
    LimitAlarmDefinition INTEGER,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT DevicesDataItemsRoot FOREIGN KEY (ParentID) REFERENCES Devices (ID) ON DELETE CASCADE,
    CONSTRAINT ConversionsDataItemsRoot FOREIGN KEY (Conversion) REFERENCES Conversions (ID),
    CONSTRAINT DigitalAlarmDefinitionsDataItemsRoot FOREIGN KEY (DigitalAlarmDefinition) REFERENCES DigitalAlarmDefinitions (ID),
    CONSTRAINT LimitAlarmDefinitionsDataItemsRoot FOREIGN KEY (LimitAlarmDefinition) REFERENCES LimitAlarmDefinitions (ID)
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX DataItemsRoot_ParentID ON DataItemsRoot (ParentID, Name);
CREATE INDEX DataItemsRoot_Sequence ON DataItemsRoot (Sequence);

-- Data items inside a folder.
CREATE TABLE DataItems (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'NewDataItem' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Monitor INTEGER DEFAULT 0 CHECK (Monitor IN (0, -1)),
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    SimulationSignal INTEGER,
    Vector INTEGER DEFAULT 0 CHECK (Vector IN (0, -1)),
    VectorLowerBound INTEGER DEFAULT 0,
    VectorNumElements INTEGER DEFAULT 20,
    Manual INTEGER DEFAULT 0 CHECK (Manual IN (0, -1)),
    ManualValue TEXT COLLATE NOCASE CHECK (length(ManualValue) BETWEEN 1 AND 255),
    UseConversion INTEGER DEFAULT -1 CHECK (UseConversion IN (0, -1)),
    Conversion INTEGER DEFAULT 1,
    EUUnits TEXT COLLATE NOCASE CHECK (length(EUUnits) BETWEEN 1 AND 50),
    Description TEXT COLLATE NOCASE CHECK (length(Description) BETWEEN 1 AND 50),
    CloseLabel TEXT COLLATE NOCASE CHECK (length(CloseLabel) BETWEEN 1 AND 50),
    OpenLabel TEXT COLLATE NOCASE CHECK (length(OpenLabel) BETWEEN 1 AND 50),
    DefDisplay TEXT COLLATE NOCASE CHECK (length(DefDisplay) BETWEEN 1 AND 50),
    FgColor INTEGER DEFAULT 0,
    BkColor INTEGER DEFAULT 0,
    Blink INTEGER DEFAULT 0 CHECK (Blink IN (0, -1)),
    BMPFile TEXT COLLATE NOCASE CHECK (length(BMPFile) BETWEEN 1 AND 50),
    SoundFile TEXT COLLATE NOCASE CHECK (length(SoundFile) BETWEEN 1 AND 50),
    HTMLFile TEXT COLLATE NOCASE CHECK (length(HTMLFile) BETWEEN 1 AND 50),
    AVIFile TEXT COLLATE NOCASE CHECK (length(AVIFile) BETWEEN 1 AND 50),
    LocationType INTEGER DEFAULT 4,
    StartingAddress INTEGER DEFAULT 1,
    BitField INTEGER DEFAULT 0 CHECK (BitField IN (0, -1)),
    BitNumber INTEGER DEFAULT 0,
    BitCount INTEGER DEFAULT 1,
    ModbusType INTEGER DEFAULT 7,
    DataLength INTEGER DEFAULT 10,
    GenerateAlarms INTEGER DEFAULT 0 CHECK (GenerateAlarms IN (0, -1)),
    MessagePrefix TEXT COLLATE NOCASE CHECK (length(MessagePrefix) BETWEEN 1 AND 50),
    DigitalAlarmDefinition INTEGER,
    LimitAlarmDefinition INTEGER,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT FoldersDataItems FOREIGN KEY (ParentID) REFERENCES Folders (ID) ON DELETE CASCADE,
    CONSTRAINT ConversionsDeviceDataItems FOREIGN KEY (Conversion) REFERENCES Conversions (ID),
    CONSTRAINT DigitalAlarmDefinitionsDataItems1 FOREIGN KEY (DigitalAlarmDefinition) REFERENCES DigitalAlarmDefinitions (ID),
    CONSTRAINT LimitAlarmDefinitionsDataItems1 FOREIGN KEY (LimitAlarmDefinition) REFERENCES LimitAlarmDefinitions (ID),
    CONSTRAINT SimulationSignalsDataItems1 FOREIGN KEY (SimulationSignal) REFERENCES SimulationSignals (ID)
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX DataItems_ParentID ON DataItems (ParentID, Name);
CREATE INDEX DataItems_Sequence ON DataItems (Sequence);

-- Conversions: scalings between a register's raw range and the engineering units.
CREATE TABLE Conversions (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'New Conversion' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Type INTEGER DEFAULT 1,
    LowEU REAL DEFAULT 0,
    HighEU REAL DEFAULT 100,
    LowIR REAL DEFAULT 0,
    HighIR REAL DEFAULT 10000,
    Clamping INTEGER DEFAULT 1,
    LowClamp REAL DEFAULT 0,
    HighClamp REAL DEFAULT 100,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT ConversionsRootConversions FOREIGN KEY (ParentID) REFERENCES ConversionsRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX Conversions_ParentID ON Conversions (ParentID, Name);
CREATE INDEX Conversions_Sequence ON Conversions (Sequence);

-- IntrinsicConversions: read by no program; part of the structure the upgrades expect.
CREATE TABLE IntrinsicConversions (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT ConversionsIntrinsicConversions FOREIGN KEY (ParentID) REFERENCES Conversions (ID)
) STRICT, WITHOUT ROWID;
CREATE INDEX IntrinsicConversions_ID ON IntrinsicConversions (ID);
CREATE INDEX IntrinsicConversions_ParentID ON IntrinsicConversions (ParentID);

-- DeviceParameters: limits and capabilities of a "Custom" device.
CREATE TABLE DeviceParameters (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'New Device Parameters' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    ReadCoilStatus_MaxCoils INTEGER DEFAULT 0,
    ReadInputStatus_MaxInputs INTEGER DEFAULT 0,
    ReadHoldingRegisters_MaxRegisters INTEGER DEFAULT 0,
    ReadInputRegisters_MaxRegisters INTEGER DEFAULT 0,
    Program484_Supported INTEGER DEFAULT 0 CHECK (Program484_Supported IN (0, -1)),
    Poll484_Supported INTEGER DEFAULT 0 CHECK (Poll484_Supported IN (0, -1)),
    ProgramGeneral_Supported INTEGER DEFAULT 0 CHECK (ProgramGeneral_Supported IN (0, -1)),
    PollGeneral_Supported INTEGER DEFAULT 0 CHECK (PollGeneral_Supported IN (0, -1)),
    ForceMultipleCoils_MaxCoils INTEGER DEFAULT 0,
    LoadMultipleRegisters_MaxRegisters INTEGER DEFAULT 0,
    Program_BufferSize INTEGER DEFAULT 0,
    ExtendedMemorySize INTEGER DEFAULT 0,
    DiagnosticCode00 INTEGER DEFAULT 0 CHECK (DiagnosticCode00 IN (0, -1)),
    DiagnosticCode01 INTEGER DEFAULT 0 CHECK (DiagnosticCode01 IN (0, -1)),
    DiagnosticCode02 INTEGER DEFAULT 0 CHECK (DiagnosticCode02 IN (0, -1)),
    DiagnosticCode03 INTEGER DEFAULT 0 CHECK (DiagnosticCode03 IN (0, -1)),
    DiagnosticCode04 INTEGER DEFAULT 0 CHECK (DiagnosticCode04 IN (0, -1)),
    DiagnosticCode05 INTEGER DEFAULT 0 CHECK (DiagnosticCode05 IN (0, -1)),
    DiagnosticCode06 INTEGER DEFAULT 0 CHECK (DiagnosticCode06 IN (0, -1)),
    DiagnosticCode07 INTEGER DEFAULT 0 CHECK (DiagnosticCode07 IN (0, -1)),
    DiagnosticCode08 INTEGER DEFAULT 0 CHECK (DiagnosticCode08 IN (0, -1)),
    DiagnosticCode09 INTEGER DEFAULT 0 CHECK (DiagnosticCode09 IN (0, -1)),
    DiagnosticCode10 INTEGER DEFAULT 0 CHECK (DiagnosticCode10 IN (0, -1)),
    DiagnosticCode11 INTEGER DEFAULT 0 CHECK (DiagnosticCode11 IN (0, -1)),
    DiagnosticCode12 INTEGER DEFAULT 0 CHECK (DiagnosticCode12 IN (0, -1)),
    DiagnosticCode13 INTEGER DEFAULT 0 CHECK (DiagnosticCode13 IN (0, -1)),
    DiagnosticCode14 INTEGER DEFAULT 0 CHECK (DiagnosticCode14 IN (0, -1)),
    DiagnosticCode15 INTEGER DEFAULT 0 CHECK (DiagnosticCode15 IN (0, -1)),
    DiagnosticCode16 INTEGER DEFAULT 0 CHECK (DiagnosticCode16 IN (0, -1)),
    DiagnosticCode17 INTEGER DEFAULT 0 CHECK (DiagnosticCode17 IN (0, -1)),
    DiagnosticCode18 INTEGER DEFAULT 0 CHECK (DiagnosticCode18 IN (0, -1)),
    DiagnosticCode19 INTEGER DEFAULT 0 CHECK (DiagnosticCode19 IN (0, -1)),
    DiagnosticCode20 INTEGER DEFAULT 0 CHECK (DiagnosticCode20 IN (0, -1)),
    WordSwap INTEGER DEFAULT 0 CHECK (WordSwap IN (0, -1)),
    SwapBits INTEGER DEFAULT 0 CHECK (SwapBits IN (0, -1)),
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT DeviceParametersRootDeviceParameters FOREIGN KEY (ParentID) REFERENCES DeviceParametersRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX DeviceParameters_ParentID ON DeviceParameters (ParentID, Name);
CREATE INDEX DeviceParameters_Sequence ON DeviceParameters (Sequence);

-- SimulationSignals: value sources of simulated data items.
CREATE TABLE SimulationSignals (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'New Signal' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Type INTEGER DEFAULT 4,
    Position REAL DEFAULT 0,
    Amplitude REAL DEFAULT 1,
    Period REAL DEFAULT 1,
    Phase REAL DEFAULT 0,
    Ratio REAL DEFAULT 0.333333333333333,
    NumSteps INTEGER DEFAULT 3,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT SimulationSignalsRootSimulationSignals FOREIGN KEY (ParentID) REFERENCES SimulationSignalsRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX SimulationSignals_ParentID ON SimulationSignals (ParentID, Name);
CREATE INDEX SimulationSignals_Sequence ON SimulationSignals (Sequence);

-- LimitAlarmDefinitions: four-level limit alarms.
CREATE TABLE LimitAlarmDefinitions (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'New Limit Alarm Definition' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    UpdateRate REAL DEFAULT 5,
    ReturnToNormalEnable INTEGER DEFAULT 0 CHECK (ReturnToNormalEnable IN (0, -1)),
    ReturnToNormalMessageBody TEXT DEFAULT 'Return to Normal' COLLATE NOCASE CHECK (length(ReturnToNormalMessageBody) BETWEEN 1 AND 50),
    Deadband REAL DEFAULT 1,
    LoLoEnable INTEGER DEFAULT -1 CHECK (LoLoEnable IN (0, -1)),
    LoLoValue REAL DEFAULT 0,
    LoLoMessageBody TEXT DEFAULT 'LoLo Level Alarm' COLLATE NOCASE CHECK (length(LoLoMessageBody) BETWEEN 1 AND 50),
    LoLoSeverity INTEGER DEFAULT 850,
    LoLoAckRequired INTEGER DEFAULT -1 CHECK (LoLoAckRequired IN (0, -1)),
    LoEnable INTEGER DEFAULT -1 CHECK (LoEnable IN (0, -1)),
    LoValue REAL DEFAULT 10,
    LoMessageBody TEXT DEFAULT 'Lo Level Alarm' COLLATE NOCASE CHECK (length(LoMessageBody) BETWEEN 1 AND 50),
    LoSeverity INTEGER DEFAULT 500,
    LoAckRequired INTEGER DEFAULT -1 CHECK (LoAckRequired IN (0, -1)),
    HiEnable INTEGER DEFAULT -1 CHECK (HiEnable IN (0, -1)),
    HiValue REAL DEFAULT 90,
    HiMessageBody TEXT DEFAULT 'Hi Level Alarm' COLLATE NOCASE CHECK (length(HiMessageBody) BETWEEN 1 AND 50),
    HiSeverity INTEGER DEFAULT 500,
    HiAckRequired INTEGER DEFAULT -1 CHECK (HiAckRequired IN (0, -1)),
    HiHiEnable INTEGER DEFAULT -1 CHECK (HiHiEnable IN (0, -1)),
    HiHiValue REAL DEFAULT 100,
    HiHiMessageBody TEXT DEFAULT 'HiHi Level Alarm' COLLATE NOCASE CHECK (length(HiHiMessageBody) BETWEEN 1 AND 50),
    HiHiSeverity INTEGER DEFAULT 850,
    HiHiAckRequired INTEGER DEFAULT -1 CHECK (HiHiAckRequired IN (0, -1)),
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT AlarmDefinitionsRootLimitAlarmDefinitions FOREIGN KEY (ParentID) REFERENCES AlarmDefinitionsRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX LimitAlarmDefinitions_ParentID ON LimitAlarmDefinitions (ParentID, Name);
CREATE INDEX LimitAlarmDefinitions_Sequence ON LimitAlarmDefinitions (Sequence);

-- DigitalAlarmDefinitions: alarms on a boolean value.
CREATE TABLE DigitalAlarmDefinitions (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'New Digital Alarm Definition' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    UpdateRate REAL DEFAULT 5,
    ReturnToNormalEnable INTEGER DEFAULT 0 CHECK (ReturnToNormalEnable IN (0, -1)),
    ReturnToNormalMessageBody TEXT DEFAULT 'Return to Normal' COLLATE NOCASE CHECK (length(ReturnToNormalMessageBody) BETWEEN 1 AND 50),
    Enable INTEGER DEFAULT -1 CHECK (Enable IN (0, -1)),
    AlarmValue INTEGER DEFAULT -1 CHECK (AlarmValue IN (0, -1)),
    MessageBody TEXT DEFAULT 'Digital Alarm' COLLATE NOCASE CHECK (length(MessageBody) BETWEEN 1 AND 50),
    Severity INTEGER DEFAULT 500,
    AckRequired INTEGER DEFAULT -1 CHECK (AckRequired IN (0, -1)),
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT AlarmDefinitionsRootDigitalAlarmDefinitions FOREIGN KEY (ParentID) REFERENCES AlarmDefinitionsRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX DigitalAlarmDefinitions_ParentID ON DigitalAlarmDefinitions (ParentID, Name);
CREATE INDEX DigitalAlarmDefinitions_Sequence ON DigitalAlarmDefinitions (Sequence);

-- Template1FoldersRoot: one row per simple template.
CREATE TABLE Template1FoldersRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'New Simple Template' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Description TEXT COLLATE NOCASE CHECK (length(Description) <= 255),
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT TemplatesRootTemplate1FoldersRoot FOREIGN KEY (ParentID) REFERENCES TemplatesRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE INDEX Template1FoldersRoot_Sequence ON Template1FoldersRoot (Sequence);
CREATE UNIQUE INDEX "Template1FoldersRoot_Unique Parent" ON Template1FoldersRoot (ParentID, Name);

-- Template1Folders: folders inside a template; ParentID is the template, RecursiveParentID the enclosing folder.
CREATE TABLE Template1Folders (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    RecursiveParentID INTEGER,
    Name TEXT NOT NULL DEFAULT 'NewFolder' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    LoopType INTEGER NOT NULL DEFAULT 0,
    LoopNumber INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT Template1FoldersRootTemplate1Folders FOREIGN KEY (ParentID) REFERENCES Template1FoldersRoot (ID) ON DELETE CASCADE,
    CONSTRAINT Template1FoldersTemplate1Folders FOREIGN KEY (RecursiveParentID) REFERENCES Template1Folders (ID) ON UPDATE CASCADE ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE INDEX Template1Folders_Sequence ON Template1Folders (Sequence);
CREATE UNIQUE INDEX "Template1Folders_Unique Parent" ON Template1Folders (ParentID, IFNULL(RecursiveParentID, -2147483649), Name);

-- Template1DataItemsRoot: data items directly in the template.
CREATE TABLE Template1DataItemsRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'NewDataItem' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Monitor INTEGER DEFAULT 0 CHECK (Monitor IN (0, -1)),
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    SimulationSignal INTEGER,
    Vector INTEGER DEFAULT 0 CHECK (Vector IN (0, -1)),
    VectorLowerBound INTEGER DEFAULT 0,
    VectorNumElements INTEGER DEFAULT 20,
    Manual INTEGER DEFAULT 0 CHECK (Manual IN (0, -1)),
    ManualValue TEXT COLLATE NOCASE CHECK (length(ManualValue) BETWEEN 1 AND 255),
    UseConversion INTEGER DEFAULT -1 CHECK (UseConversion IN (0, -1)),
    Conversion INTEGER DEFAULT 1,
    EUUnits TEXT COLLATE NOCASE CHECK (length(EUUnits) BETWEEN 1 AND 50),
    Description TEXT COLLATE NOCASE CHECK (length(Description) BETWEEN 1 AND 50),
    CloseLabel TEXT COLLATE NOCASE CHECK (length(CloseLabel) BETWEEN 1 AND 50),
    OpenLabel TEXT COLLATE NOCASE CHECK (length(OpenLabel) BETWEEN 1 AND 50),
    DefDisplay TEXT COLLATE NOCASE CHECK (length(DefDisplay) BETWEEN 1 AND 50),
    FgColor INTEGER DEFAULT 0,
    BkColor INTEGER DEFAULT 0,
    Blink INTEGER DEFAULT 0 CHECK (Blink IN (0, -1)),
    BMPFile TEXT COLLATE NOCASE CHECK (length(BMPFile) BETWEEN 1 AND 50),
    SoundFile TEXT COLLATE NOCASE CHECK (length(SoundFile) BETWEEN 1 AND 50),
    HTMLFile TEXT COLLATE NOCASE CHECK (length(HTMLFile) BETWEEN 1 AND 50),
    AVIFile TEXT COLLATE NOCASE CHECK (length(AVIFile) BETWEEN 1 AND 50),
    LocationType INTEGER DEFAULT 4,
    StartingAddress INTEGER DEFAULT 1,
    BitField INTEGER DEFAULT 0 CHECK (BitField IN (0, -1)),
    BitNumber INTEGER DEFAULT 0,
    BitCount INTEGER DEFAULT 1,
    ModbusType INTEGER DEFAULT 7,
    DataLength INTEGER DEFAULT 10,
    GenerateAlarms INTEGER DEFAULT 0 CHECK (GenerateAlarms IN (0, -1)),
    MessagePrefix TEXT COLLATE NOCASE CHECK (length(MessagePrefix) BETWEEN 1 AND 50),
    DigitalAlarmDefinition INTEGER,
    LimitAlarmDefinition INTEGER,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT Template1FoldersRootTemplate1DataItemsRoot FOREIGN KEY (ParentID) REFERENCES Template1FoldersRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX Template1DataItemsRoot_ParentID ON Template1DataItemsRoot (ParentID, Name);
CREATE INDEX Template1DataItemsRoot_Sequence ON Template1DataItemsRoot (Sequence);

-- Template1DataItems: data items inside a template folder.
CREATE TABLE Template1DataItems (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'NewDataItem' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Monitor INTEGER DEFAULT 0 CHECK (Monitor IN (0, -1)),
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    SimulationSignal INTEGER,
    Vector INTEGER DEFAULT 0 CHECK (Vector IN (0, -1)),
    VectorLowerBound INTEGER DEFAULT 0,
    VectorNumElements INTEGER DEFAULT 20,
    Manual INTEGER DEFAULT 0 CHECK (Manual IN (0, -1)),
    ManualValue TEXT COLLATE NOCASE CHECK (length(ManualValue) BETWEEN 1 AND 255),
    UseConversion INTEGER DEFAULT -1 CHECK (UseConversion IN (0, -1)),
    Conversion INTEGER DEFAULT 1,
    EUUnits TEXT COLLATE NOCASE CHECK (length(EUUnits) BETWEEN 1 AND 50),
    Description TEXT COLLATE NOCASE CHECK (length(Description) BETWEEN 1 AND 50),
    CloseLabel TEXT COLLATE NOCASE CHECK (length(CloseLabel) BETWEEN 1 AND 50),
    OpenLabel TEXT COLLATE NOCASE CHECK (length(OpenLabel) BETWEEN 1 AND 50),
    DefDisplay TEXT COLLATE NOCASE CHECK (length(DefDisplay) BETWEEN 1 AND 50),
    FgColor INTEGER DEFAULT 0,
    BkColor INTEGER DEFAULT 0,
    Blink INTEGER DEFAULT 0 CHECK (Blink IN (0, -1)),
    BMPFile TEXT COLLATE NOCASE CHECK (length(BMPFile) BETWEEN 1 AND 50),
    SoundFile TEXT COLLATE NOCASE CHECK (length(SoundFile) BETWEEN 1 AND 50),
    HTMLFile TEXT COLLATE NOCASE CHECK (length(HTMLFile) BETWEEN 1 AND 50),
    AVIFile TEXT COLLATE NOCASE CHECK (length(AVIFile) BETWEEN 1 AND 50),
    LocationType INTEGER DEFAULT 4,
    StartingAddress INTEGER DEFAULT 1,
    BitField INTEGER DEFAULT 0 CHECK (BitField IN (0, -1)),
    BitNumber INTEGER DEFAULT 0,
    BitCount INTEGER DEFAULT 1,
    ModbusType INTEGER DEFAULT 7,
    DataLength INTEGER DEFAULT 10,
    GenerateAlarms INTEGER DEFAULT 0 CHECK (GenerateAlarms IN (0, -1)),
    MessagePrefix TEXT COLLATE NOCASE CHECK (length(MessagePrefix) BETWEEN 1 AND 50),
    DigitalAlarmDefinition INTEGER,
    LimitAlarmDefinition INTEGER,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT Template1FoldersTemplate1DataItems FOREIGN KEY (ParentID) REFERENCES Template1Folders (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX Template1DataItems_ParentID ON Template1DataItems (ParentID, Name);
CREATE INDEX Template1DataItems_Sequence ON Template1DataItems (Sequence);

-- Template2FoldersRoot: one row per parameterized template.
CREATE TABLE Template2FoldersRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'New Parameterized Template' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Description TEXT COLLATE NOCASE CHECK (length(Description) <= 255),
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT TemplatesRootTemplate2FoldersRoot FOREIGN KEY (ParentID) REFERENCES TemplatesRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE INDEX Template2FoldersRoot_Sequence ON Template2FoldersRoot (Sequence);
CREATE UNIQUE INDEX "Template2FoldersRoot_Unique Parent" ON Template2FoldersRoot (ParentID, Name);

-- Template2Folders: folders inside a template; ParentID is the template, RecursiveParentID the enclosing folder.
CREATE TABLE Template2Folders (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    RecursiveParentID INTEGER,
    Name TEXT NOT NULL DEFAULT 'NewFolder' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    LoopType INTEGER NOT NULL DEFAULT 0,
    LoopNumber INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT Template2FoldersRootTemplate2Folders FOREIGN KEY (ParentID) REFERENCES Template2FoldersRoot (ID) ON DELETE CASCADE,
    CONSTRAINT Template2FoldersTemplate2Folders FOREIGN KEY (RecursiveParentID) REFERENCES Template2Folders (ID) ON UPDATE CASCADE ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE INDEX Template2Folders_Sequence ON Template2Folders (Sequence);
CREATE UNIQUE INDEX "Template2Folders_Unique Parent" ON Template2Folders (ParentID, IFNULL(RecursiveParentID, -2147483649), Name);

-- Template2DataItemsRoot: data items directly in the template.
CREATE TABLE Template2DataItemsRoot (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'NewDataItem' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Monitor INTEGER DEFAULT 0 CHECK (Monitor IN (0, -1)),
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    SimulationSignal INTEGER,
    Vector INTEGER DEFAULT 0 CHECK (Vector IN (0, -1)),
    VectorLowerBound INTEGER DEFAULT 0,
    VectorNumElements INTEGER DEFAULT 20,
    Manual INTEGER DEFAULT 0 CHECK (Manual IN (0, -1)),
    ManualValue TEXT COLLATE NOCASE CHECK (length(ManualValue) BETWEEN 1 AND 255),
    UseConversion INTEGER DEFAULT -1 CHECK (UseConversion IN (0, -1)),
    Conversion INTEGER DEFAULT 1,
    EUUnits TEXT COLLATE NOCASE CHECK (length(EUUnits) BETWEEN 1 AND 50),
    Description TEXT COLLATE NOCASE CHECK (length(Description) BETWEEN 1 AND 50),
    CloseLabel TEXT COLLATE NOCASE CHECK (length(CloseLabel) BETWEEN 1 AND 50),
    OpenLabel TEXT COLLATE NOCASE CHECK (length(OpenLabel) BETWEEN 1 AND 50),
    DefDisplay TEXT COLLATE NOCASE CHECK (length(DefDisplay) BETWEEN 1 AND 50),
    FgColor INTEGER DEFAULT 0,
    BkColor INTEGER DEFAULT 0,
    Blink INTEGER DEFAULT 0 CHECK (Blink IN (0, -1)),
    BMPFile TEXT COLLATE NOCASE CHECK (length(BMPFile) BETWEEN 1 AND 50),
    SoundFile TEXT COLLATE NOCASE CHECK (length(SoundFile) BETWEEN 1 AND 50),
    HTMLFile TEXT COLLATE NOCASE CHECK (length(HTMLFile) BETWEEN 1 AND 50),
    AVIFile TEXT COLLATE NOCASE CHECK (length(AVIFile) BETWEEN 1 AND 50),
    LocationType INTEGER DEFAULT 4,
    StartingAddressOffset INTEGER DEFAULT 0,
    BitField INTEGER DEFAULT 0 CHECK (BitField IN (0, -1)),
    BitNumber INTEGER DEFAULT 0,
    BitCount INTEGER DEFAULT 1,
    ModbusType INTEGER DEFAULT 7,
    DataLength INTEGER DEFAULT 10,
    GenerateAlarms INTEGER DEFAULT 0 CHECK (GenerateAlarms IN (0, -1)),
    MessagePrefix TEXT COLLATE NOCASE CHECK (length(MessagePrefix) BETWEEN 1 AND 50),
    DigitalAlarmDefinition INTEGER,
    LimitAlarmDefinition INTEGER,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT Template2FoldersRootTemplate2DataItemsRoot FOREIGN KEY (ParentID) REFERENCES Template2FoldersRoot (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX Template2DataItemsRoot_ParentID ON Template2DataItemsRoot (ParentID, Name);
CREATE INDEX Template2DataItemsRoot_Sequence ON Template2DataItemsRoot (Sequence);

-- Template2DataItems: data items inside a template folder.
CREATE TABLE Template2DataItems (
    ID INTEGER NOT NULL DEFAULT 0,
    ParentID INTEGER NOT NULL DEFAULT 0,
    Name TEXT NOT NULL DEFAULT 'NewDataItem' COLLATE NOCASE CHECK (length(Name) BETWEEN 1 AND 50),
    Sequence INTEGER NOT NULL DEFAULT 0,
    Monitor INTEGER DEFAULT 0 CHECK (Monitor IN (0, -1)),
    Simulate INTEGER DEFAULT 0 CHECK (Simulate IN (0, -1)),
    SimulationSignal INTEGER,
    Vector INTEGER DEFAULT 0 CHECK (Vector IN (0, -1)),
    VectorLowerBound INTEGER DEFAULT 0,
    VectorNumElements INTEGER DEFAULT 20,
    Manual INTEGER DEFAULT 0 CHECK (Manual IN (0, -1)),
    ManualValue TEXT COLLATE NOCASE CHECK (length(ManualValue) BETWEEN 1 AND 255),
    UseConversion INTEGER DEFAULT -1 CHECK (UseConversion IN (0, -1)),
    Conversion INTEGER DEFAULT 1,
    EUUnits TEXT COLLATE NOCASE CHECK (length(EUUnits) BETWEEN 1 AND 50),
    Description TEXT COLLATE NOCASE CHECK (length(Description) BETWEEN 1 AND 50),
    CloseLabel TEXT COLLATE NOCASE CHECK (length(CloseLabel) BETWEEN 1 AND 50),
    OpenLabel TEXT COLLATE NOCASE CHECK (length(OpenLabel) BETWEEN 1 AND 50),
    DefDisplay TEXT COLLATE NOCASE CHECK (length(DefDisplay) BETWEEN 1 AND 50),
    FgColor INTEGER DEFAULT 0,
    BkColor INTEGER DEFAULT 0,
    Blink INTEGER DEFAULT 0 CHECK (Blink IN (0, -1)),
    BMPFile TEXT COLLATE NOCASE CHECK (length(BMPFile) BETWEEN 1 AND 50),
    SoundFile TEXT COLLATE NOCASE CHECK (length(SoundFile) BETWEEN 1 AND 50),
    HTMLFile TEXT COLLATE NOCASE CHECK (length(HTMLFile) BETWEEN 1 AND 50),
    AVIFile TEXT COLLATE NOCASE CHECK (length(AVIFile) BETWEEN 1 AND 50),
    LocationType INTEGER DEFAULT 4,
    StartingAddressOffset INTEGER DEFAULT 0,
    BitField INTEGER DEFAULT 0 CHECK (BitField IN (0, -1)),
    BitNumber INTEGER DEFAULT 0,
    BitCount INTEGER DEFAULT 1,
    ModbusType INTEGER DEFAULT 7,
    DataLength INTEGER DEFAULT 10,
    GenerateAlarms INTEGER DEFAULT 0 CHECK (GenerateAlarms IN (0, -1)),
    MessagePrefix TEXT COLLATE NOCASE CHECK (length(MessagePrefix) BETWEEN 1 AND 50),
    DigitalAlarmDefinition INTEGER,
    LimitAlarmDefinition INTEGER,
    CONSTRAINT PrimaryKey PRIMARY KEY (ID),
    CONSTRAINT Template2FoldersTemplate2DataItems FOREIGN KEY (ParentID) REFERENCES Template2Folders (ID) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX Template2DataItems_ParentID ON Template2DataItems (ParentID, Name);
CREATE INDEX Template2DataItems_Sequence ON Template2DataItems (Sequence);

-- IDSequences: the named counters (next free ID, "$" next change sequence, "$Del$" deletion sequence).
CREATE TABLE IDSequences (
    SeqName TEXT NOT NULL COLLATE NOCASE CHECK (length(SeqName) BETWEEN 1 AND 50),
    ID INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (SeqName)
) STRICT, WITHOUT ROWID;
CREATE INDEX IDSequences_ID ON IDSequences (ID);
CREATE INDEX IDSequences_SeqName ON IDSequences (SeqName);

-- TableIDs: numbers of the tables, used in DeletedObjects.
CREATE TABLE TableIDs (
    ID INTEGER CONSTRAINT PrimaryKey PRIMARY KEY AUTOINCREMENT,
    TableName TEXT NOT NULL COLLATE NOCASE CHECK (length(TableName) <= 255)
) STRICT;
CREATE UNIQUE INDEX TableIDs_TableName ON TableIDs (TableName);

-- DeletedObjects: one row per deleted configuration row; TimeStamp defaults to now as an OLE date.
CREATE TABLE DeletedObjects (
    Sequence INTEGER CONSTRAINT PrimaryKey PRIMARY KEY AUTOINCREMENT,
    TimeStamp REAL NOT NULL DEFAULT (julianday('now', 'localtime') - 2415018.5),
    TableID INTEGER NOT NULL DEFAULT 0,
    ID INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE INDEX DeletedObjects_ID ON DeletedObjects (ID);
CREATE INDEX DeletedObjects_TimeStamp ON DeletedObjects (TimeStamp);

-- DBVersions: the structure versions the database went through.
CREATE TABLE DBVersions (
    DatabaseID TEXT NOT NULL COLLATE NOCASE CHECK (length(DatabaseID) <= 50),
    MajorVerNumber INTEGER NOT NULL,
    MinorVerNumber INTEGER NOT NULL,
    Description TEXT COLLATE NOCASE CHECK (length(Description) <= 255),
    InfoOnly INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PrimaryKey PRIMARY KEY (DatabaseID, MajorVerNumber, MinorVerNumber)
) STRICT, WITHOUT ROWID;

-- Rows of a new database. Root names stand for string-table entries.
INSERT INTO AddressSpaceRoot (ID, ParentID, Name, Sequence) VALUES (1, 1, '%RESOURCE_ID%=40508', 0);
INSERT INTO ConversionsRoot (ID, ParentID, Name, Sequence) VALUES (1, 2, '%RESOURCE_ID%=40505', 0);
INSERT INTO DeviceParametersRoot (ID, ParentID, Name, Sequence) VALUES (1, 3, '%RESOURCE_ID%=480', 0);
INSERT INTO SimulationSignalsRoot (ID, ParentID, Name, Sequence) VALUES (1, 4, '%RESOURCE_ID%=40506', 0);
INSERT INTO AlarmDefinitionsRoot (ID, ParentID, Name, Sequence) VALUES (1, 2, '%RESOURCE_ID%=40507', 0);
INSERT INTO TemplatesRoot (ID, ParentID, Name, Sequence) VALUES (1, 1, '%RESOURCE_ID%=40509', 0);

INSERT INTO Conversions (ID, ParentID, Name, Sequence, Type, LowEU, HighEU, LowIR, HighIR, Clamping, LowClamp, HighClamp)
    VALUES (1, 1, 'None (to/from float)', 0, 0, 0, 100, 0, 10000, 0, 0, 100);
INSERT INTO IntrinsicConversions (ID, ParentID) VALUES (1, 1);

INSERT INTO DBVersions (DatabaseID, MajorVerNumber, MinorVerNumber, Description, InfoOnly)
    VALUES ('VELMORA', 2, 1, 'Upgraded by Velmora Configurator version 3, 0, 1, 2', 0);

INSERT INTO TableIDs (ID, TableName) VALUES
    (1, 'Conversions'), (2, 'DataItems'), (3, 'DataItemsRoot'), (4, 'DeletedObjects'),
    (5, 'DeviceParameters'), (6, 'Devices'), (7, 'DigitalAlarmDefinitions'), (8, 'Folders'),
    (9, 'LimitAlarmDefinitions'), (10, 'SimulationSignals'), (11, 'Template1DataItems'),
    (12, 'Template1DataItemsRoot'), (13, 'Template1Folders'), (14, 'Template1FoldersRoot'),
    (15, 'Template2DataItems'), (16, 'Template2DataItemsRoot'), (17, 'Template2Folders'),
    (18, 'Template2FoldersRoot');

-- Three counters for each numbered table but DeletedObjects: the next free
-- ID, the next change sequence and the deletion sequence. All hold 1 but the
-- first two of Conversions, whose ID 1 is the built-in row.
INSERT INTO IDSequences (SeqName, ID)
    SELECT Prefix || TableName, CASE WHEN TableName = 'Conversions' AND Prefix <> '$Del$' THEN 2 ELSE 1 END
    FROM TableIDs, (SELECT '' AS Prefix UNION ALL SELECT '$' UNION ALL SELECT '$Del$')
    WHERE TableName <> 'DeletedObjects';
