// The per-item configuration of an address-space leaf that tags and the AE
// component manager read: conversion, simulation, manual value, vector shape
// and alarm generation. Every operation runs under the tree lock. A
// reference out-parameter receives a reference of its own, or null.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"

struct IOPCTKConversion;
struct IOPCTKValueSource;
struct IOPCTKDigitalAlarmDefinition;
struct IOPCTKLimitAlarmDefinition;

DEFINE_GUID(IID_IOPCTKItemConfiguration, 0x8B548821, 0xD873, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKItemConfiguration : IUnknown {
    STDMETHOD(GetSimulationSignal)(IOPCTKValueSource** signal) PURE;
    STDMETHOD(GetConversion)(IOPCTKConversion** conversion) PURE;
    STDMETHOD(GetSimulate)(DWORD* simulate) PURE;
    STDMETHOD(GetUseConversion)(DWORD* useConversion) PURE;
    // S_OK when the item or a folder above it simulates, else S_FALSE.
    STDMETHOD(IsSimulated)() PURE;
    STDMETHOD(SetConversion)(IOPCTKConversion* conversion) PURE;
    STDMETHOD(SetSimulationSignal)(IOPCTKValueSource* signal) PURE;
    // The conversion's EU range for a converted numeric item; S_FALSE
    // otherwise.
    STDMETHOD(GetEURange)(double* low, double* high) PURE;
    STDMETHOD(SetDigitalAlarmDefinition)(IOPCTKDigitalAlarmDefinition* definition) PURE;
    STDMETHOD(SetLimitAlarmDefinition)(IOPCTKLimitAlarmDefinition* definition) PURE;
    // S_OK when the item raises alarms, else S_FALSE.
    STDMETHOD(GetGenerateAlarms)() PURE;
    STDMETHOD(GetMessagePrefix)(LPWSTR* prefix) PURE;
    STDMETHOD(GetDigitalAlarmDefinition)(IOPCTKDigitalAlarmDefinition** definition) PURE;
    STDMETHOD(GetLimitAlarmDefinition)(IOPCTKLimitAlarmDefinition** definition) PURE;
    STDMETHOD(GetManual)(DWORD* manual) PURE;
    STDMETHOD(GetManualValue)(VARIANT* value) PURE;
    STDMETHOD(GetVector)(DWORD* vector) PURE;
    // E_FAIL, outputs untouched, for an item that is no vector.
    STDMETHOD(GetVectorBounds)(LONG* lowerBound, LONG* count) PURE;
    STDMETHOD(GetAlarmDefinition)(IUnknown** definition) PURE;
    STDMETHOD(SetAlarmDefinition)(IUnknown* definition) PURE;
    // S_OK when the item is polled in the background, else S_FALSE.
    STDMETHOD(GetBackgroundPoll)() PURE;
    STDMETHOD(GetBackgroundPollRate)(DWORD* rate) PURE;
    STDMETHOD(SetManual)(DWORD manual) PURE;
    // Stores the text converted to the item's canonical type; a text in
    // "[a;b;...]" form for a vector item becomes an array.
    STDMETHOD(SetManualValue)(LPCWSTR text) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKItemConfiguration, IID_IOPCTKItemConfiguration);
