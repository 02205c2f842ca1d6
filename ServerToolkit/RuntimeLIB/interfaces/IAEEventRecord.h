// Event records: one OPC event before it reaches any client. The record
// interface serves every record; tracking records add the tracking face,
// condition records the condition face. A builder fills a record on one
// thread, then it is only read (under the record's own lock).
#pragma once

#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventCategory.h"
#include "platform/opc/OpcAe.h"

DEFINE_GUID(IID_IAEEventRecord, 0xD071D060, 0xFE4B, 0x11D2, 0xB0, 0x78, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IAETrackingEventRecord, 0x05AE970F, 0x5FF0, 0x4BB5, 0x90, 0x58, 0x0E, 0x1A, 0x7E, 0xCF, 0x35, 0xED);
DEFINE_GUID(IID_IAEConditionEventRecord, 0x48829131, 0x0E9E, 0x11D3, 0xAF, 0xF3, 0x00, 0xA0, 0x24, 0x9E, 0x35, 0x2D);

struct IAEEventRecord : IUnknown {
    STDMETHOD(GetArea)(LPWSTR* area) PURE;
    STDMETHOD(GetCategory)(IAEEventCategory** category) PURE;
    // Fills a caller-provided record with the requested attribute values;
    // everything it allocates belongs to the caller.
    STDMETHOD(FillEventStruct)(DWORD count, const DWORD* ids, ONEVENTSTRUCT* out) PURE;
    STDMETHOD(SetArea)(LPCWSTR area) PURE;
    // Stores the value converted to the type the category declares.
    STDMETHOD(SetAttribute)(DWORD id, const VARIANT* value) PURE;
    STDMETHOD(SetCategory)(IAEEventCategory* category) PURE;
    STDMETHOD(SetEventType)(DWORD eventType) PURE;
    STDMETHOD(SetMessage)(LPCWSTR message) PURE;
    STDMETHOD(SetSeverity)(DWORD severity) PURE;
    STDMETHOD(SetSource)(LPCWSTR source) PURE;
    STDMETHOD(SetTime)(const FILETIME* time) PURE;
};
DECLARE_INTERFACE_IID(IAEEventRecord, IID_IAEEventRecord);

struct IAETrackingEventRecord : IUnknown {
    STDMETHOD(SetActorID)(LPCWSTR actorId) PURE;
};
DECLARE_INTERFACE_IID(IAETrackingEventRecord, IID_IAETrackingEventRecord);

struct IAEConditionEventRecord : IUnknown {
    STDMETHOD(SetConditionName)(LPCWSTR name) PURE;
    STDMETHOD(SetSubConditionName)(LPCWSTR name) PURE;
    STDMETHOD(SetChangeMask)(WORD mask) PURE;
    STDMETHOD(SetNewState)(WORD state) PURE;
    STDMETHOD(SetQuality)(WORD quality) PURE;
    STDMETHOD(SetAckRequired)(BOOL required) PURE;
    STDMETHOD(SetActiveTime)(const FILETIME* time) PURE;
    STDMETHOD(SetCookie)(DWORD cookie) PURE;
    STDMETHOD(SetActorID)(LPCWSTR actorId) PURE;
};
DECLARE_INTERFACE_IID(IAEConditionEventRecord, IID_IAEConditionEventRecord);
