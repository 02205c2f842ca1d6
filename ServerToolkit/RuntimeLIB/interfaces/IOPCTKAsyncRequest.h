// The internal faces of an asynchronous request of a group (COPCAsyncRequest),
// in slot order: called by the group's asynchronous methods that build and
// schedule it, by the group when it cancels its pending requests, and by a
// cancel request. In-process only.
#pragma once

#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCTKGroup;

DEFINE_GUID(IID_IOPCTKAsyncRequest, 0xB6E93AB1, 0x522B, 0x11D2, 0x89, 0xE6, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);
DEFINE_GUID(IID_IOPCTKReadMaxAgeRequest, 0xCF589EC6, 0x6978, 0x4604, 0x87, 0xEA, 0x1A, 0xEC, 0x43, 0x54, 0xCB, 0x73);
DEFINE_GUID(IID_IOPCTKWriteVQTRequest, 0x4C9920E8, 0xF096, 0x4684, 0xBA, 0xD3, 0x15, 0xD5, 0x06, 0x67, 0x1F, 0xD5);
DEFINE_GUID(IID_IOPCTKRefreshMaxAgeRequest, 0x53D0324A, 0xB6CF, 0x460F, 0x9C, 0x6A, 0x71, 0x3A, 0x67, 0xDB, 0xE6, 0x4A);

struct IOPCTKAsyncRequest : IUnknown {
    // Takes the request off the DA scheduler: S_OK when it was still
    // waiting (it will never run or report), S_FALSE when it is already
    // running (it completes normally), E_FAIL when the scheduler no longer
    // knows it.
    STDMETHOD(Cancel)() PURE;
    // CONNECT_E_NOCONNECTION without a connected IOPCDataCallback.
    STDMETHOD(CheckCallback)() PURE;
    STDMETHOD(GetCancelID)(DWORD* id) PURE;
    STDMETHOD(GetTransactionID)(DWORD* id) PURE;
    STDMETHOD(Schedule)() PURE;
    STDMETHOD(SetClientTransactionID)(DWORD id) PURE;
    // DA 1.0: the advise connection that receives the completion.
    STDMETHOD(SetConnection)(DWORD connection) PURE;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) PURE;
    // Resolves the handles; values (write kinds) are copied. Per-item
    // errors go to a new task-allocated array; S_FALSE when any failed.
    STDMETHOD(SetItems)
    (DWORD count, OPCHANDLE* serverHandles, VARIANT* values, HRESULT** errors, DWORD* validCount) PURE;
    STDMETHOD(SetSource)(DWORD source) PURE;
    STDMETHOD(SetTargetRequest)(IOPCTKAsyncRequest* request) PURE;
    STDMETHOD(RegisterIDs)() PURE;
    STDMETHOD(UnregisterIDs)() PURE;
    STDMETHOD_(BOOL, IsAdviseFormat)(DWORD format) PURE;
    STDMETHOD(Execute)() PURE;
    STDMETHOD(ClearItems)() PURE;
    // The client's own transaction id (what a cancel completion reports).
    STDMETHOD(GetClientTransactionID)(DWORD* id) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKAsyncRequest, IID_IOPCTKAsyncRequest);

struct IOPCTKReadMaxAgeRequest : IUnknown {
    // The max ages of the items whose SetItems error is not a failure.
    STDMETHOD(SetMaxAges)(DWORD count, DWORD* maxAges, HRESULT* errors) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKReadMaxAgeRequest, IID_IOPCTKReadMaxAgeRequest);

struct IOPCTKWriteVQTRequest : IUnknown {
    // The records of the items whose SetItems error is not a failure.
    STDMETHOD(SetVQTs)(DWORD count, HRESULT* errors, OPCITEMVQT* vqts) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKWriteVQTRequest, IID_IOPCTKWriteVQTRequest);

struct IOPCTKRefreshMaxAgeRequest : IUnknown {
    STDMETHOD(SetMaxAge)(DWORD maxAge) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKRefreshMaxAgeRequest, IID_IOPCTKRefreshMaxAgeRequest);
