// The internal face of a group's subscription engine (COPCSubscriptionGroup),
// in slot order: called by its group, the group's items, the scanner and
// asynchronous requests. In-process only.
#pragma once

#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCComponentInternal;
struct IOPCTKGroup;
struct IOPCTKItem;
struct IOPCTKScanner;

DEFINE_GUID(IID_IOPCTKSubscription, 0xCB2A7620, 0xF6F1, 0x11D1, 0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKSubscription : IUnknown {
    STDMETHOD(AddItemRequests)(IOPCTKItem* item) PURE;
    STDMETHOD(AdviseRefreshComplete)(DWORD connection, DWORD source, DWORD transactionId) PURE;
    STDMETHOD(OnReadComplete)
    (DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) PURE;
    STDMETHOD(RefreshComplete)(DWORD transactionId, DWORD source) PURE;
    STDMETHOD(OnWriteComplete)(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, HRESULT* errors) PURE;
    STDMETHOD(HasAdviseConnection)(DWORD connection, STATDATA* data) PURE;
    // S_OK when active, else S_FALSE.
    STDMETHOD(IsActive)() PURE;
    STDMETHOD(GetClientHandle)(DWORD* handle) PURE;
    STDMETHOD(GetEnable)(BOOL* enable) PURE;
    STDMETHOD(GetPercentDeadband)(FLOAT* deadband) PURE;
    STDMETHOD(GetUpdateRate)(DWORD* rateMs) PURE;
    STDMETHOD(HasDataCallback)() PURE;
    STDMETHOD(BeginItemUpdate)() PURE;
    STDMETHOD(SendAdviseCompletion)
    (DWORD connection, DWORD format, DWORD transactionId, HRESULT status, DWORD count, OPCHANDLE* clientHandles,
     FILETIME* times, WORD* qualities, VARIANT* values, HRESULT* errors) PURE;
    STDMETHOD(RemoveItemRequests)(IOPCTKItem* item) PURE;
    STDMETHOD(SetActive)(BOOL active) PURE;
    STDMETHOD(SetEnable)(BOOL enable) PURE;
    STDMETHOD(SetClientHandle)(DWORD handle) PURE;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) PURE;
    STDMETHOD(SetPercentDeadband)(FLOAT deadband) PURE;
    // 0 gives the default rate, a rate below the minimum the minimum.
    STDMETHOD(SetUpdateRate)(DWORD rateMs) PURE;
    STDMETHOD(EndItemUpdate)() PURE;
    STDMETHOD(OnCancelComplete)(DWORD transactionId, DWORD unused) PURE;
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) PURE;
    STDMETHOD(SetMinUpdateRate)(DWORD rateMs) PURE;
    STDMETHOD(SetDefaultUpdateRate)(DWORD rateMs) PURE;
    STDMETHOD(SetBackgroundRequester)() PURE;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
    STDMETHOD(HasAdviseSinks)() PURE;
    STDMETHOD(SetKeepAlive)(DWORD keepAliveMs, DWORD* revisedMs) PURE;
    STDMETHOD(GetKeepAlive)(DWORD* keepAliveMs) PURE;
    STDMETHOD(OnReadMaxAgeComplete)
    (DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities, FILETIME* times,
     HRESULT* errors) PURE;
    STDMETHOD(OnWriteVQTComplete)(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, HRESULT* errors) PURE;
    STDMETHOD(OnRefreshMaxAgeComplete)
    (DWORD transactionId, DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities, FILETIME* times,
     HRESULT* errors) PURE;
    // Disables callbacks and cuts every sink.
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(SetUpdateMethod)(DWORD method) PURE;
    STDMETHOD(QueueChange)
    (OPCHANDLE* clientHandle, FILETIME* timeStamp, WORD* quality, HRESULT* error, VARIANT* value) PURE;
    STDMETHOD(GetUpdateMethod)(DWORD* method) PURE;
    // An item marked a change: the next tick looks at it. Called from
    // polling threads with no lock held.
    STDMETHOD_(void, NoteChange)(IOPCTKItem* item) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKSubscription, IID_IOPCTKSubscription);
