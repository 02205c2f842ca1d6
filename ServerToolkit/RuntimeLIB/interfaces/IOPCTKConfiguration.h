// The runtime's internal interface of the configuration object: the attached
// address space and component, lookups of the definition objects by ID, the
// sequence and table-ID bookkeeping of the configuration database, and the
// change check that the component runs periodically.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

struct IOPCComponentInternal;
struct IOPCTKAddressSpace;
struct IOPCTKConversion;
struct IOPCTKDigitalAlarmDefinition;
struct IOPCTKLimitAlarmDefinition;
struct IOPCTKValueSource;

DEFINE_GUID(IID_IOPCTKConfiguration, 0x7FE23461, 0xCD6C, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

// Answers of IsConfigurationChanged.
inline constexpr WORD kConfigurationUnchanged = 0;
inline constexpr WORD kConfigurationRowsChanged = 1;   // reload incrementally
inline constexpr WORD kConfigurationOtherDatabase = 2; // load in full

struct IOPCTKConfiguration : IUnknown {
    // The attached address space with a reference, or null; S_OK.
    STDMETHOD(GetAddressSpace)(IOPCTKAddressSpace** addressSpace) PURE;
    // Find operations: the object with a reference; E_FAIL (out untouched)
    // for an ID that is not loaded.
    STDMETHOD(FindConversion)(LONG id, IOPCTKConversion** conversion) PURE;
    STDMETHOD(FindSimulationSignal)(LONG id, IOPCTKValueSource** source) PURE;
    STDMETHOD(FindDigitalAlarmDefinition)(LONG id, IOPCTKDigitalAlarmDefinition** definition) PURE;
    STDMETHOD(FindLimitAlarmDefinition)(LONG id, IOPCTKLimitAlarmDefinition** definition) PURE;
    // The IDs in ascending order as a task-allocator array; null for none.
    STDMETHOD(GetDigitalAlarmDefinitionIDs)(LONG* count, LONG** ids) PURE;
    STDMETHOD(GetLimitAlarmDefinitionIDs)(LONG* count, LONG** ids) PURE;
    // One of the kConfiguration... answers.
    STDMETHOD(IsConfigurationChanged)(WORD* result) PURE;
    // Attaches the component (not counted) and makes a new address space;
    // null detaches.
    STDMETHOD(Attach)(IOPCComponentInternal* component) PURE;
    STDMETHOD(FindReservedObject1)(LONG id, IUnknown** object) PURE;
    STDMETHOD(FindReservedObject2)(LONG id, IUnknown** object) PURE;
    STDMETHOD(FindReservedObject3)(LONG id, IUnknown** object) PURE;
    STDMETHOD(GetReservedAlarmDefinitionIDs)(LONG* count, LONG** ids) PURE;
    STDMETHOD(FindReservedAlarmDefinition)(LONG id, IUnknown** definition) PURE;
    // The component kept by Attach with a reference, or null; S_OK.
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) PURE;
    // 0 loads everything, nonzero only rows changed since the last load.
    STDMETHOD(SetIncrementalLoad)(LONG incremental) PURE;
    // The last change sequence of a "$" name; E_FAIL when absent.
    STDMETHOD(GetSequence)(LPCWSTR sequenceName, LONG* sequence) PURE;
    // The number of a table in TableIDs; E_INVALIDARG when absent.
    STDMETHOD(GetTableID)(LPCWSTR tableName, LONG* tableId) PURE;
    STDMETHOD(SetCreateCounters)(LONG create) PURE;
    STDMETHOD(GetCreateCounters)(LONG* create) PURE;
    STDMETHOD(SetShowCounters)(LONG show) PURE;
    STDMETHOD(GetShowCounters)(LONG* show) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKConfiguration, IID_IOPCTKConfiguration);
