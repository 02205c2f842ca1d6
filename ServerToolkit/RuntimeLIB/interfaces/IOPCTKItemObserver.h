// One who must see every change an item records, in order, and not only
// what its group's next tick samples (the AE side's alarm monitors). Called
// in-process from the thread that hands the item its tag's sample, with no
// lock of the item held.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

DEFINE_GUID(IID_IOPCTKItemObserver, 0x84B40749, 0xB552, 0x4C5D, 0xB6, 0xA4, 0x2D, 0x2C, 0x07, 0x2F, 0x3D, 0xCE);

struct IOPCTKItemObserver : IUnknown {
    // The change as the item's cache now holds it. changeCount is the
    // item's count of changes (wrapping): two stores of one tag that
    // overlap may tell of them out of order, and a lower count than one
    // already seen is the older change.
    STDMETHOD_(void, OnItemChange)
    (OPCHANDLE clientHandle, DWORD changeCount, const VARIANT* value, WORD quality, const FILETIME* timeStamp,
     HRESULT error) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKItemObserver, IID_IOPCTKItemObserver);
