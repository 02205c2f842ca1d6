// The AE side's alarm supervision interfaces: the data-change monitor of one
// alarm definition (its internal DA group), its marker face, and the alarm
// evaluator of one watched data item with its message face.
#pragma once

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAlarmDefinition.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/opc/OpcDa.h"

DEFINE_GUID(IID_IAlarmMonitorMarker, 0x5B7CF921, 0x220C, 0x11D5, 0xB0, 0xEA, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IAlarmEvaluator, 0x63693302, 0x06EE, 0x11D3, 0xAF, 0xF1, 0x00, 0xA0, 0x24, 0x9E, 0x35, 0x2D);
DEFINE_GUID(IID_IConditionAlarmEvaluator, 0xC08E5111, 0x2200, 0x11D5, 0xB0, 0xEA, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IAEComponent;
struct IAECondition;
struct IOPCTKItemConfiguration;
struct IAlarmEvaluator;

struct IOPCTKAlarmMonitor : IUnknown {
    // Makes the evaluator of a data item and queues it until AddQueuedItems.
    STDMETHOD(AddSource)
    (IOPCTKItemConfiguration* configuration, LPCWSTR itemId, LPCWSTR sourceName, LPCWSTR area, LPCWSTR conditionName,
     IAlarmEvaluator** evaluator) PURE;
    STDMETHOD(GetAEComponent)(IAEComponent** component) PURE;
    STDMETHOD(GetAlarmDefinition)(IOPCTKAlarmDefinition** definition) PURE;
    STDMETHOD(HoldQueue)() PURE;
    // Kept without a reference: the AE component manager outlives its monitors.
    STDMETHOD(SetAEComponent)(IAEComponent* component) PURE;
    STDMETHOD(SetAlarmDefinition)(IOPCTKAlarmDefinition* definition) PURE;
    STDMETHOD(SetDeadband)(double percent) PURE;
    STDMETHOD(SetLCID)(DWORD lcid) PURE;
    STDMETHOD(SetServer)(IOPCServer* server) PURE;
    STDMETHOD(SetUpdateRate)(double seconds) PURE;
    // Adds the monitor's group to the server and advises its data callback.
    STDMETHOD(CreateGroup)() PURE;
    // Removes the group and detaches the evaluators of its items and the
    // sources still queued, which it drops.
    STDMETHOD(RemoveGroup)() PURE;
    // Every queued source into the group in one AddItems call.
    STDMETHOD(AddQueuedItems)() PURE;
    // Writes value to the evaluator's item through the group.
    STDMETHOD(WriteValue)(IAlarmEvaluator* evaluator, VARIANT* value, HRESULT* itemError) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKAlarmMonitor, IID_IOPCTKAlarmMonitor);

// Marks a monitor of alarm conditions; no operations.
struct IAlarmMonitorMarker : IUnknown {};
DECLARE_INTERFACE_IID(IAlarmMonitorMarker, IID_IAlarmMonitorMarker);

struct IAlarmEvaluator : IUnknown {
    STDMETHOD(GetItemID)(LPWSTR* itemId) PURE;
    STDMETHOD(GetSourceName)(LPWSTR* sourceName) PURE;
    // One data change of the item: drives the condition.
    STDMETHOD(OnValueChange)(VARIANT* value, WORD quality, FILETIME* timeStamp, HRESULT itemError) PURE;
    // Null detaches the evaluator from its monitor.
    STDMETHOD(SetMonitor)(IOPCTKAlarmMonitor* monitor) PURE;
    STDMETHOD(SetItemConfiguration)(IOPCTKItemConfiguration* configuration) PURE;
    STDMETHOD(SetCondition)(IAECondition* condition) PURE;
    STDMETHOD(SetSourceName)(LPCWSTR sourceName) PURE;
    STDMETHOD(SetServerHandle)(OPCHANDLE handle) PURE;
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(SetItemID)(LPCWSTR itemId) PURE;
};
DECLARE_INTERFACE_IID(IAlarmEvaluator, IID_IAlarmEvaluator);

struct IConditionAlarmEvaluator : IUnknown {
    STDMETHOD(SetArea)(LPCWSTR area) PURE;
    STDMETHOD(SetMessageFormat)(LPCWSTR format) PURE;
};
DECLARE_INTERFACE_IID(IConditionAlarmEvaluator, IID_IConditionAlarmEvaluator);
