// The faces every alarm definition answers: its identity, name, update rate,
// deadband, condition name and data-change monitor, and its return-to-normal
// settings. Getters of strings return task-allocator copies; no setter
// checks its value.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKAlarmDefinition, 0xACD7FF21, 0xFF03, 0x11D2, 0xB0, 0x78, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKAlarmDefinitionFlags, 0xE732D1F1, 0x21FE, 0x11D5, 0xB0, 0xEA, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
// The interface of the AE server's data-change monitors.
DEFINE_GUID(IID_IOPCTKAlarmMonitor, 0x63693301, 0x06EE, 0x11D3, 0xAF, 0xF1, 0x00, 0xA0, 0x24, 0x9E, 0x35, 0x2D);

struct IOPCTKAlarmDefinition : IUnknown {
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    // The update rate as stored in the row.
    STDMETHOD(SetUpdateRate)(double rate) PURE;
    STDMETHOD(GetDeadband)(double* deadband) PURE;
    STDMETHOD(GetUpdateRate)(double* rate) PURE;
    STDMETHOD(GetName)(LPWSTR* name) PURE;
    STDMETHOD(GetId)(LONG* id) PURE;
    STDMETHOD(SetDeadband)(double deadband) PURE;
    STDMETHOD(SetId)(LONG id) PURE;
    // The AE server's monitor for this kind of definition.
    STDMETHOD(CreateMonitor)(IUnknown** monitor) PURE;
    // "DIGITAL_EXCEPTION" or "LIMIT_EXCEEDED".
    STDMETHOD(GetConditionName)(LPWSTR* name) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKAlarmDefinition, IID_IOPCTKAlarmDefinition);

struct IOPCTKAlarmDefinitionFlags : IUnknown {
    STDMETHOD(SetReturnToNormalEnable)(LONG enable) PURE;
    STDMETHOD(GetReturnToNormalEnable)(LONG* enable) PURE;
    STDMETHOD(SetReturnToNormalMessage)(LPCWSTR message) PURE;
    STDMETHOD(GetReturnToNormalMessage)(LPWSTR* message) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKAlarmDefinitionFlags, IID_IOPCTKAlarmDefinitionFlags);
