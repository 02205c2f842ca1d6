// The internal face of a group's item attributes enumerator (COPCEnumItem),
// in slot order: the group fills a new enumerator through it. In-process only.
#pragma once

#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCComponentInternal;
struct IOPCTKGroup;
struct IOPCTKItem;

DEFINE_GUID(IID_IOPCTKEnumItem, 0xBCCE6541, 0x4E42, 0x11D2, 0x89, 0xE4, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);

struct IOPCTKEnumItem : IUnknown {
    // Replaces the snapshot: the items with a reference each, position 0.
    STDMETHOD(SetItems)(DWORD count, IOPCTKItem** items) PURE;
    STDMETHOD(SetPosition)(DWORD position) PURE;
    // Keeps the group (with a reference) alive while the enumerator lives.
    STDMETHOD(SetGroup)(IOPCTKGroup* group) PURE;
    // Counts the enumerator's calls; none for a clone.
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKEnumItem, IID_IOPCTKEnumItem);
