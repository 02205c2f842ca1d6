// Internal interface of every node of the address space: name, parent,
// owner, change sequence, table name and path. Getters and setters run under
// the tree lock.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

class COPCBranchHandle;
struct IOPCTKBranch;
struct IOPCTKNodeMap;

DEFINE_GUID(IID_IOPCTKNode, 0x3A3E7C91, 0x9116, 0x11D2, 0xB0, 0x69, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKNode : IUnknown {
    // The node's item path as reached through parentHandle, composed up to
    // (not including) stopHandle; a task-allocator string.
    STDMETHOD(GetPath)(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, LPWSTR* path) PURE;
    STDMETHOD(GetName)(LPWSTR* name) PURE;
    // The parent with a reference, or null (root, detached node); S_OK.
    STDMETHOD(GetParent)(IOPCTKBranch** parent) PURE;
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    // Not counted: the parent holds the child, never the reverse.
    STDMETHOD(SetParent)(IOPCTKBranch* parent) PURE;
    // The change sequence of the node's configuration row; -1 once deleted.
    STDMETHOD(GetSequence)(LONG* sequence) PURE;
    STDMETHOD(SetTableName)(LPCWSTR tableName) PURE;
    STDMETHOD(GetTableName)(LPWSTR* tableName) PURE;
    // GetPath up to the root.
    STDMETHOD(GetFullPath)(COPCBranchHandle* parentHandle, LPWSTR* path) PURE;
    // The owner with a reference, or null.
    STDMETHOD(GetOwner)(IOPCTKNodeMap** owner) PURE;
    // Not counted; null detaches.
    STDMETHOD(SetOwner)(IOPCTKNodeMap* owner) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKNode, IID_IOPCTKNode);
