// The internal face of the item-ID enumerator (COPCEnumItemID) that
// IOPCBrowseServerAddressSpace::BrowseOPCItemIDs hands out, in slot order.
// Every setter except SetComponent restarts the listing. In-process only.
#pragma once

#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"

class COPCBranchPos;
struct IOPCComponentInternal;
struct IOPCTKAddressSpace;

DEFINE_GUID(IID_IOPCTKEnumItemID, 0x0697AAE1, 0x4D6D, 0x11D2, 0x89, 0xE2, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);

struct IOPCTKEnumItemID : IUnknown {
    STDMETHOD(SetAccessRightsFilter)(DWORD mask) PURE;
    // Asks the address space for its organization first (its failure is
    // returned and nothing changes).
    STDMETHOD(SetAddressSpace)(IOPCTKAddressSpace* addressSpace) PURE;
    // 1 branches, 2 leaves, 3 flat; every type lists leaves in a flat name
    // space; E_INVALIDARG for another type.
    STDMETHOD(SetBrowseFilterType)(DWORD type) PURE;
    STDMETHOD(SetDataTypeFilter)(VARTYPE type) PURE;
    // "$$ALARM:" in front lists only items that generate alarms.
    STDMETHOD(SetNameFilter)(LPCWSTR filter) PURE;
    // The branch whose content is listed. The enumerator takes positions of
    // its own for it: the caller's position stays the caller's.
    STDMETHOD(SetPosition)(COPCBranchPos* position) PURE;
    STDMETHOD(Next)(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Reset)() PURE;
    // Only for counting calls; null counts nothing.
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKEnumItemID, IID_IOPCTKEnumItemID);
