// The AE server's internal interfaces: the AE component interface of the AE
// component manager, and the internal interface of an AE server object.
#pragma once

#include "ServerToolkit/RuntimeLIB/interfaces/IAECondition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAEConditionDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventCategory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventRecord.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventSubscription.h"

DEFINE_GUID(IID_IAEComponent, 0x5E8AE1B3, 0x090E, 0x11D3, 0xAF, 0xF2, 0x00, 0xA0, 0x24, 0x9E, 0x35, 0x2D);
DEFINE_GUID(IID_IAEServerInternal, 0x6BBBF541, 0xF633, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCComponentInternal;

struct IAEServerInternal : IUnknown {
    // The component, with a reference for the caller.
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) PURE;
    // The time the server's subscriptions last sent events (GetStatus).
    STDMETHOD(SetLastUpdateTime)(const FILETIME* time) PURE;
    // The OPC shutdown request to every advised IOPCShutdown sink; S_FALSE
    // when any failed.
    STDMETHOD(ShutdownRequest)(LPCWSTR reason) PURE;
    // A reference when the object is not being destroyed (S_OK), else
    // S_FALSE and none: the manager's server set holds no references.
    STDMETHOD(AddRefIfAlive)() PURE;
};
DECLARE_INTERFACE_IID(IAEServerInternal, IID_IAEServerInternal);

// A position in the AE component manager's condition map, valid between
// OpenConditionEnumeration and CloseConditionEnumeration.
struct AEConditionCursor;

struct IAEComponent : IUnknown {
    STDMETHOD(QueryEventCategories)(DWORD eventTypeMask, DWORD* count, DWORD** ids, LPWSTR** descriptions) PURE;
    // E_INVALIDARG for an unknown ID.
    STDMETHOD(GetCategory)(DWORD id, IAEEventCategory** category) PURE;
    // E_FAIL for an unknown name.
    STDMETHOD(GetConditionDefinition)(LPCWSTR name, IAEConditionDefinition** definition) PURE;
    STDMETHOD(RegisterSubscription)(IAEEventSubscription* subscription) PURE;
    // Every registered subscription gets the record; S_FALSE when any failed.
    STDMETHOD(BroadcastEvents)(IAEEventRecord* record) PURE;
    // A new record of the event type (1 simple, 2 tracking, 4 condition)
    // with one reference for the caller.
    STDMETHOD(CreateEventRecord)(DWORD eventType, IAEEventRecord** record) PURE;
    // The component's GetServerState, unchanged.
    STDMETHOD(GetServerState)(DWORD* state) PURE;
    STDMETHOD(UnregisterSubscription)(IAEEventSubscription* subscription) PURE;
    STDMETHOD(CreateSubscriptionObject)(IAEEventSubscription** subscription) PURE;
    // E_INVALIDARG when the source has no condition of that name.
    STDMETHOD(FindCondition)(LPCWSTR source, LPCWSTR conditionName, IAECondition** condition) PURE;
    STDMETHOD(QuerySourceConditions)(LPCWSTR source, DWORD* count, LPWSTR** names) PURE;
    STDMETHOD(OpenConditionEnumeration)(AEConditionCursor** cursor) PURE;
    STDMETHOD(CloseConditionEnumeration)(AEConditionCursor* cursor) PURE;
    STDMETHOD(GetEnumeratedCondition)(AEConditionCursor* cursor, IAECondition** condition) PURE;
    STDMETHOD(NextCondition)(AEConditionCursor* cursor) PURE;
    // S_OK once the cursor has passed the last condition.
    STDMETHOD(IsEnumerationDone)(AEConditionCursor* cursor) PURE;
    STDMETHOD(CreateSourceCondition)
    (IAEConditionDefinition* definition, LPCWSTR area, LPCWSTR source, IAECondition** condition) PURE;
    STDMETHOD(GetDefaultAlarmMessageFormat)(LPWSTR* format) PURE;
    // Records a client's acknowledgement on the condition.
    STDMETHOD(AcknowledgeCondition)(IAECondition* condition, LPCWSTR acknowledgerId, LPCWSTR comment) PURE;
    // Deactivates and drops every subscription of that server.
    STDMETHOD(RemoveServerSubscriptions)(IAEServerInternal* server) PURE;
    // The set of AE server objects, without references.
    STDMETHOD(RegisterServer)(IAEServerInternal* server) PURE;
    STDMETHOD(UnregisterServer)(IAEServerInternal* server) PURE;
};
DECLARE_INTERFACE_IID(IAEComponent, IID_IAEComponent);
