// OPC Alarms and Events 1.0 with the 1.1 additions: the event server,
// subscription and area-browser interfaces, the client's event sink, their
// interface ids, the records they exchange and the event constants.
//
// Ownership: arrays and strings a method hands out are task-allocated
// (CoTaskMemFree), VARIANTs inside them are released with VariantClear. The
// events passed to IOPCEventSink::OnEvent belong to the caller.
#pragma once

#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcCommon.h"
#include "platform/win/WinTypes.h"

// ---- Component category ------------------------------------------------------------------
DEFINE_GUID(CATID_OPCAEServer10, 0x58E13251, 0xAC87, 0x11D1, 0x84, 0xD5, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9);
inline constexpr const WCHAR OPC_CATEGORY_DESCRIPTION_AE10[] = u"OPC Alarm & Event Server Version 1.0";

// ---- Interface ids -------------------------------------------------------------------------
DEFINE_GUID(IID_IOPCEventServer, 0x65168851, 0x5783, 0x11D1, 0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9);
DEFINE_GUID(IID_IOPCEventSubscriptionMgt, 0x65168855, 0x5783, 0x11D1, 0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9);
DEFINE_GUID(IID_IOPCEventAreaBrowser, 0x65168857, 0x5783, 0x11D1, 0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9);
DEFINE_GUID(IID_IOPCEventSink, 0x6516885F, 0x5783, 0x11D1, 0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9);
DEFINE_GUID(IID_IOPCEventServer2, 0x71BBE88E, 0x9564, 0x4BCD, 0xBC, 0xFC, 0x71, 0xC5, 0x58, 0xD9, 0x4F, 0x2D);
DEFINE_GUID(IID_IOPCEventSubscriptionMgt2, 0x94C955DC, 0x3684, 0x4CCB, 0xAF, 0xAB, 0xF8, 0x98, 0xCE, 0x19, 0xAA, 0xC3);

// ---- Constants -------------------------------------------------------------------------------
// Event types (dwEventType; also a filter mask).
inline constexpr DWORD OPC_SIMPLE_EVENT = 0x0001;
inline constexpr DWORD OPC_TRACKING_EVENT = 0x0002;
inline constexpr DWORD OPC_CONDITION_EVENT = 0x0004;
// The union of the three types above, 0x0001 | 0x0002 | 0x0004; a further type bit would have to
// be added here too.
inline constexpr DWORD OPC_ALL_EVENTS = 0x0007;

// Filters a server supports (QueryAvailableFilters).
inline constexpr DWORD OPC_FILTER_BY_EVENT = 0x0001;
inline constexpr DWORD OPC_FILTER_BY_CATEGORY = 0x0002;
inline constexpr DWORD OPC_FILTER_BY_SEVERITY = 0x0004;
inline constexpr DWORD OPC_FILTER_BY_AREA = 0x0008;
inline constexpr DWORD OPC_FILTER_BY_SOURCE = 0x0010;

// What changed in a condition (wChangeMask).
inline constexpr WORD OPC_CHANGE_ACTIVE_STATE = 0x0001;
inline constexpr WORD OPC_CHANGE_ACK_STATE = 0x0002;
inline constexpr WORD OPC_CHANGE_ENABLE_STATE = 0x0004;
inline constexpr WORD OPC_CHANGE_QUALITY = 0x0008;
inline constexpr WORD OPC_CHANGE_SEVERITY = 0x0010;
inline constexpr WORD OPC_CHANGE_SUBCONDITION = 0x0020;
inline constexpr WORD OPC_CHANGE_MESSAGE = 0x0040;
inline constexpr WORD OPC_CHANGE_ATTRIBUTE = 0x0080;

// Condition state bits (wNewState, wState).
inline constexpr WORD OPC_CONDITION_ENABLED = 0x0001;
inline constexpr WORD OPC_CONDITION_ACTIVE = 0x0002;
// The bits are independent: 0x0003 is enabled and active but not yet acknowledged, and 0x0007 adds
// the acknowledgement.
inline constexpr WORD OPC_CONDITION_ACKED = 0x0004;

// ---- Enumerations ------------------------------------------------------------------------------
enum OPCEVENTSERVERSTATE : DWORD {
    OPCAE_STATUS_RUNNING = 1,
    OPCAE_STATUS_FAILED = 2,
    OPCAE_STATUS_NOCONFIG = 3,
    OPCAE_STATUS_SUSPENDED = 4,
    OPCAE_STATUS_TEST = 5,
    OPCAE_STATUS_COMM_FAULT = 6,
};

// The values equal those of OPCBROWSEDIRECTION in Data Access, but the names must differ: both
// enums are unscoped, and Opc.h brings them into one global scope.
enum OPCAEBROWSEDIRECTION : DWORD {
    OPCAE_BROWSE_UP = 1,
    OPCAE_BROWSE_DOWN = 2,
    OPCAE_BROWSE_TO = 3,
};

// A choice and not a mask, although 1 and 2 look like bits: BrowseOPCAreas lists one kind per
// call, and 3 is no member.
enum OPCAEBROWSETYPE : DWORD {
    OPC_AREA = 1,
    OPC_SOURCE = 2,
};

// ---- Records -------------------------------------------------------------------------------------
struct ONEVENTSTRUCT {
    // OPC_CHANGE_ bits, which can be combined: 0x0003 says that both the active and the
    // acknowledged state changed.
    WORD wChangeMask;
    WORD wNewState;
    LPWSTR szSource;
    FILETIME ftTime;
    LPWSTR szMessage;
    DWORD dwEventType;
    DWORD dwEventCategory;
    DWORD dwSeverity;
    LPWSTR szConditionName;
    LPWSTR szSubconditionName;
    WORD wQuality;
    WORD wReserved;
    BOOL bAckRequired;
    // A client hands this time and dwCookie back in AckCondition to say which activation it
    // acknowledges, so it has to keep both from the event.
    FILETIME ftActiveTime;
    DWORD dwCookie;
    // Entry count of pEventAttributes. The values carry no ids; they follow the order given to
    // SelectReturnedAttributes for the event's category, so a reader needs that list to tell them
    // apart.
    DWORD dwNumEventAttrs;
    VARIANT* pEventAttributes;
    LPWSTR szActorID;
};

// GetStatus returns this as one block. szVendorInfo is a block of its own and has to be freed
// before the record that points to it.
struct OPCEVENTSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCEVENTSERVERSTATE dwServerState;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    LPWSTR szVendorInfo;
};

// The four sub-condition arrays have dwNumSCs entries each; the attribute
// values and pErrors have dwNumEventAttrs.
struct OPCCONDITIONSTATE {
    WORD wState;
    WORD wReserved1;
    LPWSTR szActiveSubCondition;
    LPWSTR szASCDefinition;
    DWORD dwASCSeverity;
    LPWSTR szASCDescription;
    WORD wQuality;
    WORD wReserved2;
    FILETIME ftLastAckTime;
    FILETIME ftSubCondLastActive;
    FILETIME ftCondLastActive;
    FILETIME ftCondLastInactive;
    LPWSTR szAcknowledgerID;
    LPWSTR szComment;
    // Entry i of the four arrays below describes the same sub-condition. With 2 here there are six
    // strings to free, two each of names, definitions and descriptions, and after them the four
    // arrays.
    DWORD dwNumSCs;
    LPWSTR* pszSCNames;
    LPWSTR* pszSCDefinitions;
    DWORD* pdwSCSeverities;
    LPWSTR* pszSCDescriptions;
    // Counts both pEventAttributes and pErrors, so each value is to be read together with the
    // result code at its index.
    DWORD dwNumEventAttrs;
    VARIANT* pEventAttributes;
    HRESULT* pErrors;
};

// ---- Event server --------------------------------------------------------------------------------
struct IOPCEventServer : IUnknown {
    // The order of the declarations is the order of the vtable slots and so part of the binary
    // contract: moving, inserting or removing a method makes clients and servers built against the
    // old order call the wrong function.
    STDMETHOD(GetStatus)(OPCEVENTSERVERSTATUS** ppEventServerStatus) PURE;
    // riid chooses the interface returned in ppUnk, and the caller has to release it. Buffer time
    // and size are requests; what the server settled on comes back in the revised outputs.
    // hClientSubscription is the client's own number and returns in OnEvent.
    STDMETHOD(CreateEventSubscription)
    (BOOL bActive, DWORD dwBufferTime, DWORD dwMaxSize, OPCHANDLE hClientSubscription, REFIID riid, LPUNKNOWN* ppUnk,
     DWORD* pdwRevisedBufferTime, DWORD* pdwRevisedMaxSize) PURE;
    STDMETHOD(QueryAvailableFilters)(DWORD* pdwFilterMask) PURE;
    // One count governs both results: id i belongs to description i. The strings are freed one by
    // one before their array.
    STDMETHOD(QueryEventCategories)
    (DWORD dwEventType, DWORD* pdwCount, DWORD** ppdwEventCategories, LPWSTR** ppszEventCategoryDescs) PURE;
    STDMETHOD(QueryConditionNames)(DWORD dwEventCategory, DWORD* pdwCount, LPWSTR** ppszConditionNames) PURE;
    STDMETHOD(QuerySubConditionNames)(LPWSTR szConditionName, DWORD* pdwCount, LPWSTR** ppszSubConditionNames) PURE;
    STDMETHOD(QuerySourceConditions)(LPWSTR szSource, DWORD* pdwCount, LPWSTR** ppszConditionNames) PURE;
    STDMETHOD(QueryEventAttributes)
    (DWORD dwEventCategory, DWORD* pdwCount, DWORD** ppdwAttrIDs, LPWSTR** ppszAttrDescs, VARTYPE** ppvtAttrTypes) PURE;
    // Translates dwCount attributes in one call: the item id, node name and class id at index i
    // answer pdwAssocAttrIDs[i].
    STDMETHOD(TranslateToItemIDs)
    (LPWSTR szSource, DWORD dwEventCategory, LPWSTR szConditionName, LPWSTR szSubconditionName, DWORD dwCount,
     DWORD* pdwAssocAttrIDs, LPWSTR** ppszAttrItemIDs, LPWSTR** ppszNodeNames, CLSID** ppCLSIDs) PURE;
    // pdwAttributeIDs lists the attributes whose values are wanted; they come back in the record's
    // pEventAttributes, each with its own entry in pErrors.
    STDMETHOD(GetConditionState)
    (LPWSTR szSource, LPWSTR szConditionName, DWORD dwNumEventAttrs, DWORD* pdwAttributeIDs,
     OPCCONDITIONSTATE** ppConditionState) PURE;
    STDMETHOD(EnableConditionByArea)(DWORD dwNumAreas, LPWSTR* pszAreas) PURE;
    STDMETHOD(EnableConditionBySource)(DWORD dwNumSources, LPWSTR* pszSources) PURE;
    STDMETHOD(DisableConditionByArea)(DWORD dwNumAreas, LPWSTR* pszAreas) PURE;
    STDMETHOD(DisableConditionBySource)(DWORD dwNumSources, LPWSTR* pszSources) PURE;
    // One acknowledger and one comment serve the whole batch, while source, condition name, active
    // time and cookie are parallel arrays of dwCount entries. The four values at one index must
    // come from the same event, and ppErrors reports the outcome at that index.
    STDMETHOD(AckCondition)
    (DWORD dwCount, LPWSTR szAcknowledgerID, LPWSTR szComment, LPWSTR* pszSource, LPWSTR* pszConditionName,
     FILETIME* pftActiveTime, DWORD* pdwCookie, HRESULT** ppErrors) PURE;
    STDMETHOD(CreateAreaBrowser)(REFIID riid, LPUNKNOWN* ppUnk) PURE;
};
DECLARE_INTERFACE_IID(IOPCEventServer, IID_IOPCEventServer);

// The added methods follow the inherited slots, so a pointer to this interface still serves as an
// IOPCEventServer. The enable and disable calls repeat those of the base but also return one
// result per area or source.
struct IOPCEventServer2 : IOPCEventServer {
    STDMETHOD(EnableConditionByArea2)(DWORD dwNumAreas, LPWSTR* pszAreas, HRESULT** ppErrors) PURE;
    STDMETHOD(EnableConditionBySource2)(DWORD dwNumSources, LPWSTR* pszSources, HRESULT** ppErrors) PURE;
    STDMETHOD(DisableConditionByArea2)(DWORD dwNumAreas, LPWSTR* pszAreas, HRESULT** ppErrors) PURE;
    STDMETHOD(DisableConditionBySource2)(DWORD dwNumSources, LPWSTR* pszSources, HRESULT** ppErrors) PURE;
    // All three results have dwNumAreas entries. pbEnabled is the area's own setting, while
    // pbEffectivelyEnabled also takes the areas that contain it into account.
    STDMETHOD(GetEnableStateByArea)
    (DWORD dwNumAreas, LPWSTR* pszAreas, BOOL** pbEnabled, BOOL** pbEffectivelyEnabled, HRESULT** ppErrors) PURE;
    STDMETHOD(GetEnableStateBySource)
    (DWORD dwNumSources, LPWSTR* pszSources, BOOL** pbEnabled, BOOL** pbEffectivelyEnabled, HRESULT** ppErrors) PURE;
};
DECLARE_INTERFACE_IID(IOPCEventServer2, IID_IOPCEventServer2);

// ---- Event subscription ----------------------------------------------------------------------------
struct IOPCEventSubscriptionMgt : IUnknown {
    // Categories, areas and sources each come as a count followed by an array. dwEventType is a
    // mask: 0x0005 selects simple and condition events but no tracking events.
    STDMETHOD(SetFilter)
    (DWORD dwEventType, DWORD dwNumCategories, DWORD* pdwEventCategories, DWORD dwLowSeverity, DWORD dwHighSeverity,
     DWORD dwNumAreas, LPWSTR* pszAreaList, DWORD dwNumSources, LPWSTR* pszSourceList) PURE;
    STDMETHOD(GetFilter)
    (DWORD* pdwEventType, DWORD* pdwNumCategories, DWORD** ppdwEventCategories, DWORD* pdwLowSeverity,
     DWORD* pdwHighSeverity, DWORD* pdwNumAreas, LPWSTR** ppszAreaList, DWORD* pdwNumSources,
     LPWSTR** ppszSourceList) PURE;
    // The selection is kept per category, so a client that wants attributes from several
    // categories calls this once for each.
    STDMETHOD(SelectReturnedAttributes)(DWORD dwEventCategory, DWORD dwCount, DWORD* dwAttributeIDs) PURE;
    STDMETHOD(GetReturnedAttributes)(DWORD dwEventCategory, DWORD* pdwCount, DWORD** ppdwAttributeIDs) PURE;
    // dwConnection is the cookie that Advise returned for the sink, so the refresh goes to that
    // connection; CancelRefresh takes the same number.
    STDMETHOD(Refresh)(DWORD dwConnection) PURE;
    STDMETHOD(CancelRefresh)(DWORD dwConnection) PURE;
    STDMETHOD(GetState)(BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize, OPCHANDLE* phClientSubscription) PURE;
    // Each input pointer may be null: that attribute stays as it is.
    STDMETHOD(SetState)
    (BOOL* pbActive, DWORD* pdwBufferTime, DWORD* pdwMaxSize, OPCHANDLE hClientSubscription,
     DWORD* pdwRevisedBufferTime, DWORD* pdwRevisedMaxSize) PURE;
};
DECLARE_INTERFACE_IID(IOPCEventSubscriptionMgt, IID_IOPCEventSubscriptionMgt);

struct IOPCEventSubscriptionMgt2 : IOPCEventSubscriptionMgt {
    STDMETHOD(SetKeepAlive)(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) PURE;
    STDMETHOD(GetKeepAlive)(DWORD* pdwKeepAliveTime) PURE;
};
DECLARE_INTERFACE_IID(IOPCEventSubscriptionMgt2, IID_IOPCEventSubscriptionMgt2);

// ---- Area browser ----------------------------------------------------------------------------------
struct IOPCEventAreaBrowser : IUnknown {
    // The browser keeps a current position from which BrowseOPCAreas lists, so the calls on one
    // browser depend on their order, and two independent walks need two browsers.
    STDMETHOD(ChangeBrowsePosition)(OPCAEBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) PURE;
    STDMETHOD(BrowseOPCAreas)
    (OPCAEBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria, LPENUMSTRING* ppIEnumString) PURE;
    // Browsing yields names relative to the position; this call and the next turn such a name into
    // the qualified one that identifies it outside the browser.
    STDMETHOD(GetQualifiedAreaName)(LPCWSTR szAreaName, LPWSTR* pszQualifiedAreaName) PURE;
    STDMETHOD(GetQualifiedSourceName)(LPCWSTR szSourceName, LPWSTR* pszQualifiedSourceName) PURE;
};
DECLARE_INTERFACE_IID(IOPCEventAreaBrowser, IID_IOPCEventAreaBrowser);

// ---- Client callback ----------------------------------------------------------------------------------
// Implemented by the client and advised through the subscription's
// connection point.
struct IOPCEventSink : IUnknown {
    // hClientSubscription tells a sink that serves several subscriptions which one is calling. A
    // refresh may take several calls; bLastRefresh marks the final one.
    STDMETHOD(OnEvent)
    (OPCHANDLE hClientSubscription, BOOL bRefresh, BOOL bLastRefresh, DWORD dwCount, ONEVENTSTRUCT* pEvents) PURE;
};
DECLARE_INTERFACE_IID(IOPCEventSink, IID_IOPCEventSink);
