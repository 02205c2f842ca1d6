// A digital alarm definition: one sub-condition raised when the item's
// state equals AlarmValue.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKDigitalAlarmDefinition, 0xACD7FF22, 0xFF03, 0x11D2, 0xB0, 0x78, 0x00, 0x90, 0x27, 0x24, 0x2C,
            0x59);

// Calls go by vtable slot: after the three of IUnknown, GetAckRequired is slot 3 and SetSeverity
// slot 12, so inserting or reordering a method breaks callers built against this layout unless the
// IID changes too.
struct IOPCTKDigitalAlarmDefinition : IUnknown {
    STDMETHOD(GetAckRequired)(LONG* ackRequired) PURE;
    STDMETHOD(GetAlarmValue)(LONG* alarmValue) PURE;
    STDMETHOD(GetEnable)(LONG* enable) PURE;
    STDMETHOD(GetMessage)(LPWSTR* message) PURE;
    STDMETHOD(GetSeverity)(LONG* severity) PURE;
    // Each setter sits five slots after its getter, in the same order.
    STDMETHOD(SetAckRequired)(LONG ackRequired) PURE;
    STDMETHOD(SetAlarmValue)(LONG alarmValue) PURE;
    STDMETHOD(SetEnable)(LONG enable) PURE;
    STDMETHOD(SetMessage)(LPCWSTR message) PURE;
    STDMETHOD(SetSeverity)(LONG severity) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKDigitalAlarmDefinition, IID_IOPCTKDigitalAlarmDefinition);
