// The tag interface, as far as the address space sets up a new tag.
#pragma once

#include "platform/com/Unknwn.h"

class COPCBranchPos;
class COPCLeafPos;
struct IOPCTKAddressSpace;
struct IOPCTKScanner;

DEFINE_GUID(IID_IOPCTKTag, 0xD93DCBC0, 0xF6F2, 0x11D1, 0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKTag : IUnknown {
    STDMETHOD(SetAccessPath)(LPCWSTR accessPath) PURE;
    STDMETHOD(SetItemID)(LPCWSTR itemId) PURE;
    // The tag keeps its own copy of the list, owns the positions from here
    // on and holds a reference on the address space.
    STDMETHOD(SetPositions)(IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
                            COPCLeafPos* leafPosition) PURE;
    STDMETHOD(Initialize)(IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
                          COPCLeafPos* leafPosition) PURE;
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) PURE;
    STDMETHOD(SetConversionStrictness)(DWORD level) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKTag, IID_IOPCTKTag);
