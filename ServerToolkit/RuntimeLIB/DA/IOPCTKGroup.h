// The internal interface of a group, in slot order as far as the runtime
// core (device operations) calls it.
#pragma once

#include "platform/com/OleAuto.h"
#include "platform/com/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCTKItem;

DEFINE_GUID(IID_IOPCTKGroup, 0x7F5457A0, 0xF6E6, 0x11D1, 0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKGroup : IUnknown {
    STDMETHOD(RegisterRequest)(DWORD firstId, DWORD secondId, IUnknown* request) PURE;
    STDMETHOD(AddItemIDs)(LPCWSTR itemId, DWORD count, DWORD* subItemIds, OPCITEMRESULT** results,
                          HRESULT** errors) PURE;
    STDMETHOD(ReadFromCache)() PURE;
    STDMETHOD(CreateItemEnumeratorObject)(IUnknown** enumerator) PURE;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(IsRemoved)() PURE;
    // Request index of a batch: items[index] when items is given, else the
    // item of serverHandles[index]; with a reference. E_INVALIDARG for an
    // index not below count.
    STDMETHOD(GetRequestItem)(DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, DWORD index,
                              OPCHANDLE* clientHandle, IOPCTKItem** item) PURE;
    STDMETHOD(GetLCID)(LCID* lcid) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKGroup, IID_IOPCTKGroup);
