// The per-item configuration of a data item (conversion, simulation, manual
// value, vector shape, alarm generation, background polling), read by tags,
// the memory address space and the AE component manager. Getters take the
// tree lock.
#pragma once

#include "platform/com/OleAuto.h"
#include "platform/com/Unknwn.h"

struct IOPCTKConversion;
struct IOPCTKDigitalAlarmDefinition;
struct IOPCTKLimitAlarmDefinition;
struct IOPCTKValueSource;

DEFINE_GUID(IID_IOPCTKItemConfiguration, 0x8B548821, 0xD873, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKItemConfiguration : IUnknown {
    // References for the caller, null when none.
    STDMETHOD(GetSimulationSignal)(IOPCTKValueSource** signal) PURE;
    STDMETHOD(GetConversion)(IOPCTKConversion** conversion) PURE;
    STDMETHOD(GetSimulate)(BOOL* simulate) PURE;
    STDMETHOD(GetUseConversion)(BOOL* useConversion) PURE;
    // S_OK when the item or a folder above it simulates, else S_FALSE.
    STDMETHOD(IsSimulated)() PURE;
    STDMETHOD(SetConversion)(IOPCTKConversion* conversion) PURE;
    STDMETHOD(SetSimulationSignal)(IOPCTKValueSource* signal) PURE;
    // S_OK with the range when the item converts to a numeric type, else
    // S_FALSE.
    STDMETHOD(GetEURange)(double* low, double* high) PURE;
    STDMETHOD(SetDigitalAlarmDefinition)(IOPCTKDigitalAlarmDefinition* definition) PURE;
    STDMETHOD(SetLimitAlarmDefinition)(IOPCTKLimitAlarmDefinition* definition) PURE;
    STDMETHOD(GetGenerateAlarms)() PURE;
    STDMETHOD(GetMessagePrefix)(LPWSTR* prefix) PURE;
    STDMETHOD(GetDigitalAlarmDefinition)(IOPCTKDigitalAlarmDefinition** definition) PURE;
    STDMETHOD(GetLimitAlarmDefinition)(IOPCTKLimitAlarmDefinition** definition) PURE;
    STDMETHOD(GetManual)(BOOL* manual) PURE;
    // The manual value, in the item's canonical type.
    STDMETHOD(GetManualValue)(VARIANT* value) PURE;
    STDMETHOD(GetVector)(BOOL* vector) PURE;
    // E_FAIL for a scalar item.
    STDMETHOD(GetVectorBounds)(LONG* lowerBound, LONG* count) PURE;
    STDMETHOD(GetAlarmDefinition)(IUnknown** definition) PURE;
    STDMETHOD(SetAlarmDefinition)(IUnknown* definition) PURE;
    STDMETHOD(GetBackgroundPoll)() PURE;
    STDMETHOD(GetBackgroundPollRate)(DWORD* rateMs) PURE;
    STDMETHOD(SetManual)(BOOL manual) PURE;
    STDMETHOD(SetManualValue)(LPCSTR text) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKItemConfiguration, IID_IOPCTKItemConfiguration);
