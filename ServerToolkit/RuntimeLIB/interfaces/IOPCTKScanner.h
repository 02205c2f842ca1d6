// The scanner interface: the hub between the OPC servers and the device
// layer. It keeps the tags by item ID, owns the channels that poll them,
// lends pooled device operations for synchronous reads and writes, creates
// the subscription engines of groups, raises the runtime's AE events and
// switches the device layer on and off with its clients. Called in-process
// by slot from any thread.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCComponentInternal;
struct IOPCTKAddressSpace;
struct IOPCTKChannel;
struct IOPCTKConfiguration;
struct IOPCTKGroup;
struct IOPCTKItem;
struct IOPCTKReadOperation;
struct IOPCTKSubscription;
struct IOPCTKTag;
struct IOPCTKWriteOperation;

DEFINE_GUID(IID_IOPCTKScanner, 0x8F090663, 0x9345, 0x11D1, 0x9B, 0xFC, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

// One sample handed to UpdateTagValues.
struct OPCTKTAGVALUE {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    DWORD dwSubItemID;
    FILETIME ftLastReadTime;
    FILETIME ftSampleTime;
    WORD wQuality;
    VARIANT vValue;
    HRESULT hrResult;
};

// Event types of RaiseEvent.
inline constexpr DWORD kEventTypeSimple = 1;
inline constexpr DWORD kEventTypeTracking = 2;
inline constexpr DWORD kEventTypeCondition = 4;

struct IOPCTKScanner : IUnknown {
    STDMETHOD(AddSubscription)(IOPCTKGroup* group, IOPCTKSubscription** engine) PURE;
    STDMETHOD(Start)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(NewReadOperation)(IOPCTKReadOperation** operation) PURE;
    STDMETHOD(NewWriteOperation)(IOPCTKWriteOperation** operation) PURE;
    // Synchronous reads and writes through the pooled operations. The
    // arrays have count elements and belong to the caller.
    STDMETHOD(ExecuteRead)
    (IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, OPCHANDLE* clientHandles,
     FILETIME* times, WORD* qualities, VARIANT* values, HRESULT* errors) PURE;
    STDMETHOD(ExecuteWriteValues)
    (IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, VARIANT* values,
     HRESULT* errors) PURE;
    STDMETHOD(ExecuteWrite)
    (IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, VARIANT* values,
     BOOL* qualitySpecified, WORD* qualities, BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors) PURE;
    STDMETHOD(ReleaseTagOnly)(IOPCTKTag* tag) PURE;
    STDMETHOD(RemoveSubscription)(IOPCTKSubscription* engine) PURE;
    STDMETHOD(RequestTagOnly)(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag) PURE;
    // Attaches the component; null detaches.
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) PURE;
    // The live tag of the item ID (made when missing) with a reference;
    // counts one use.
    STDMETHOD(RequestTag)(LPCWSTR accessPath, LPCWSTR itemId, IUnknown* context, IOPCTKTag** tag) PURE;
    // Gives up one use; E_FAIL for a tag the scanner does not hold.
    STDMETHOD(ReleaseTag)(IUnknown* context, IOPCTKTag* tag) PURE;
    STDMETHOD(AddClient)() PURE;
    STDMETHOD(RemoveClient)() PURE;
    STDMETHOD(RunReadOperation)
    (IOPCTKReadOperation* operation, DWORD kind, DWORD count, OPCHANDLE* clientHandles, FILETIME* times,
     WORD* qualities, VARIANT* values, HRESULT* errors) PURE;
    STDMETHOD(RunWriteOperation)
    (IOPCTKWriteOperation* operation, DWORD kind, DWORD count, VARIANT* values, BOOL* qualitySpecified, WORD* qualities,
     BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors) PURE;
    // Around a batch of requester changes: channels do not poll meanwhile.
    STDMETHOD(CloseGate)() PURE;
    STDMETHOD(OpenGate)() PURE;
    // S_FALSE and null when no live tag has the item ID.
    STDMETHOD(FindTag)(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag) PURE;
    STDMETHOD(GetAddressSpace)(IOPCTKAddressSpace** addressSpace) PURE;
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) PURE;
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) PURE;
    STDMETHOD(QueryTagReserved)(IOPCTKTag* tag, LONG* value) PURE;
    STDMETHOD(FindOrCreateChannel)(LPCWSTR name, DWORD rateMs, IOPCTKChannel** channel) PURE;
    STDMETHOD(RemoveChannel)(LPCWSTR name, IOPCTKChannel* channel) PURE;
    // Tag counts for the performance counters.
    STDMETHOD(GetDormantTagCount)(LONG* count) PURE;
    STDMETHOD(GetRequestedTagCount)(LONG* count) PURE;
    STDMETHOD(GetExpiredTagCount)(LONG* count) PURE;
    STDMETHOD(GetGoodTagCount)(LONG* count) PURE;
    STDMETHOD(GetBadTagCount)(LONG* count) PURE;
    STDMETHOD(GetBackgroundExpiredTagCount)(LONG* count) PURE;
    STDMETHOD(GetTagCount)(LONG* count) PURE;
    STDMETHOD(GetForegroundTagCount)(LONG* count) PURE;
    STDMETHOD(GetBackgroundTagCount)(LONG* count) PURE;
    STDMETHOD(GetBackgroundOnlyTagCount)(LONG* count) PURE;
    STDMETHOD(GetForegroundOnlyTagCount)(LONG* count) PURE;
    STDMETHOD(UpdateTagValues)(DWORD count, OPCTKTAGVALUE* records) PURE;
    // AE events of the runtime, delivered through the AE component manager.
    STDMETHOD(RaiseEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD eventType, DWORD categoryId,
     DWORD severity, LPCWSTR actorId, LPCWSTR conditionName, LPCWSTR subConditionName, WORD changeMask, WORD newState,
     WORD quality, BOOL ackRequired, const FILETIME* activeTime, DWORD cookie, DWORD attributeCount,
     DWORD* attributeIds, VARIANT* attributeValues) PURE;
    STDMETHOD(RaiseConditionEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD categoryId, DWORD severity,
     LPCWSTR actorId, LPCWSTR conditionName, LPCWSTR subConditionName, WORD changeMask, WORD newState, WORD quality,
     BOOL ackRequired, const FILETIME* activeTime, DWORD cookie, DWORD attributeCount, DWORD* attributeIds,
     VARIANT* attributeValues) PURE;
    STDMETHOD(RaiseSimpleEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD categoryId, DWORD severity,
     DWORD attributeCount, DWORD* attributeIds, VARIANT* attributeValues) PURE;
    STDMETHOD(RaiseTrackingEvent)
    (LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message, DWORD categoryId, DWORD severity,
     LPCWSTR actorId, DWORD attributeCount, DWORD* attributeIds, VARIANT* attributeValues) PURE;
    STDMETHOD(AddPolledTag)(IOPCTKTag* tag, DWORD rateMs) PURE;
    STDMETHOD(RemovePolledTag)(IOPCTKTag* tag) PURE;
    STDMETHOD(SetPolledTagRate)(IOPCTKTag* tag, DWORD rateMs) PURE;
    STDMETHOD(WaitForGate)() PURE;
};
DECLARE_INTERFACE_IID(IOPCTKScanner, IID_IOPCTKScanner);
