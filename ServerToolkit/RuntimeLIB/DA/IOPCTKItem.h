// The internal interface of a group's item, in slot order as far as the
// runtime core (tags and device operations) calls it.
#pragma once

#include "platform/com/OleAuto.h"
#include "platform/com/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCTKGroup;
struct IOPCTKTag;

DEFINE_GUID(IID_IOPCTKItem, 0xD541C8B0, 0xF6EC, 0x11D1, 0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKItem : IUnknown {
    STDMETHOD(SetActive)(BOOL active) PURE;
    STDMETHOD(SetClientHandle)(OPCHANDLE handle) PURE;
    STDMETHOD(GetCanonicalDataType)(VARTYPE* vt) PURE;
    STDMETHOD(SetRequestedType)(VARTYPE vt) PURE;
    STDMETHOD(SetTag)(IOPCTKTag* tag) PURE;
    STDMETHOD(GetAccessRights)(DWORD* rights) PURE;
    STDMETHOD(IsActive)() PURE;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(GetAccessPath)(LPWSTR* accessPath) PURE;
    STDMETHOD(GetEUInfo)(VARIANT* info) PURE;
    STDMETHOD(GetEUSpan)(double* span) PURE;
    STDMETHOD(GetEUType)(DWORD* type) PURE;
    STDMETHOD(GetItemID)(LPWSTR* itemId) PURE;
    STDMETHOD(GetAttributes)(OPCITEMATTRIBUTES* attributes) PURE;
    // The item's tag with a reference.
    STDMETHOD(GetTag)(IOPCTKTag** tag) PURE;
    // VT_EMPTY: the canonical type.
    STDMETHOD(GetRequestedType)(VARTYPE* vt) PURE;
    // A new sample of the item's sub-item, as the tag delivers it.
    STDMETHOD(UpdateIfChanged)(HRESULT* error, FILETIME* updateTime, FILETIME* timeStamp, WORD* quality,
                               VARIANT* value) PURE;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) PURE;
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(SetSubItemID)(DWORD subItemId) PURE;
    STDMETHOD(GetSubItemID)(DWORD* subItemId) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKItem, IID_IOPCTKItem);
