// Internal interface of every node of the address space: reaches the node's
// object from an interface pointer, so that the runtime can call the class's
// own operations (a branch's AddChildBranch, a loader's LoadRow).
#pragma once

#include "platform/com/oleaut/Unknwn.h"

class COPCMemoryNode;

DEFINE_GUID(IID_IOPCTKNodeObject, 0x0D318BF1, 0x773A, 0x11D3, 0xB0, 0x8D, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKNodeObject : IUnknown {
    // The implementing object itself; no reference is added.
    STDMETHOD_(COPCMemoryNode*, GetNodeObject)() PURE;
    // Keeps its place in the table; does nothing.
    STDMETHOD_(void, Reserved)() PURE;
};
DECLARE_INTERFACE_IID(IOPCTKNodeObject, IID_IOPCTKNodeObject);
