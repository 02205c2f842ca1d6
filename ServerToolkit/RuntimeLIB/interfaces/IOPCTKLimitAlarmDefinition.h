// A limit alarm definition: four sub-conditions, index 0 LO_LO, 1 LO, 2 HI,
// 3 HI_HI. An index outside 0..3 answers E_INVALIDARG.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKLimitAlarmDefinition, 0xACD7FF23, 0xFF03, 0x11D2, 0xB0, 0x78, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

// Callers reach these methods by slot, so inserting, removing or reordering one breaks code built
// against the old order.
struct IOPCTKLimitAlarmDefinition : IUnknown {
    STDMETHOD(GetAckRequired)(LONG index, LONG* ackRequired) PURE;
    STDMETHOD(GetMessage)(LONG index, LPWSTR* message) PURE;
    STDMETHOD(GetSeverity)(LONG index, LONG* severity) PURE;
    STDMETHOD(GetValue)(LONG index, double* value) PURE;
    // The flag comes back through enable; a success code alone does not mean the sub-condition is
    // enabled.
    STDMETHOD(GetEnable)(LONG index, LONG* enable) PURE;
    STDMETHOD(SetAckRequired)(LONG index, LONG ackRequired) PURE;
    STDMETHOD(SetEnable)(LONG index, LONG enable) PURE;
    STDMETHOD(SetMessage)(LONG index, LPCWSTR message) PURE;
    STDMETHOD(SetSeverity)(LONG index, LONG severity) PURE;
    // Each setter changes one attribute of one sub-condition: a HI limit of 80 with severity 500
    // takes SetValue(2, 80.0) and SetSeverity(2, 500).
    STDMETHOD(SetValue)(LONG index, double value) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKLimitAlarmDefinition, IID_IOPCTKLimitAlarmDefinition);
