// Second face of the memory address space, through which the configuration,
// the driver's loaders, the nodes and the tags reach the tree: handles and
// positions to nodes, database loading, the registry of nodes by table name
// and row ID, template links and lookups by item ID.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

class COPCBranchHandle;
class COPCLeafHandle;
class COPCBranchPos;
class COPCLeafPos;
struct IOPCTKBranch;
struct IOPCTKLeaf;
struct IOPCTKRootBranch;

DEFINE_GUID(IID_IOPCTKNodeMap, 0x4C3AFF21, 0xAAFA, 0x11D2, 0xB0, 0x6F, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKNodeMap : IUnknown {
    STDMETHOD(GetBranchAtPosition)(COPCBranchPos* position, IOPCTKBranch** branch) PURE;
    STDMETHOD(GetLeafAtPosition)(COPCLeafPos* position, IOPCTKLeaf** leaf) PURE;
    STDMETHOD(OpenDatabaseFile)(LPCWSTR fileName) PURE;
    STDMETHOD(OpenDataLink)(LPCWSTR dataLinkFileName) PURE;
    // The null handle gives the root.
    STDMETHOD(GetBranchFromHandle)(COPCBranchHandle* handle, IOPCTKBranch** branch) PURE;
    STDMETHOD(GetLeafFromHandle)(COPCLeafHandle* handle, IOPCTKLeaf** leaf) PURE;
    STDMETHOD(ReleaseBranchHandle)(COPCBranchHandle* handle) PURE;
    STDMETHOD(ReleaseLeafHandle)(COPCLeafHandle* handle) PURE;
    STDMETHOD(GetRootBranch)(IOPCTKRootBranch** root) PURE;
    STDMETHOD(CopyBranchHandle)(COPCBranchHandle* handle, COPCBranchHandle** copy) PURE;
    STDMETHOD(CopyLeafHandle)(COPCLeafHandle* handle, COPCLeafHandle** copy) PURE;
    STDMETHOD(GetNextSiblingLeaf)(COPCLeafHandle* handle, COPCLeafHandle** next) PURE;
    STDMETHOD(GetNextSiblingBranch)(COPCBranchHandle* handle, COPCBranchHandle** next) PURE;
    STDMETHOD(RegisterNode)(LPCWSTR tableName, LONG rowId, IUnknown* node) PURE;
    STDMETHOD(UnregisterNode)(LPCWSTR tableName, LONG rowId) PURE;
    STDMETHOD(LinkToNode)(IOPCTKBranch* branch, LPCWSTR tableName, LONG rowId) PURE;
    STDMETHOD(FindNode)(LPCWSTR tableName, LONG rowId, IUnknown** node) PURE;
    STDMETHOD(GetBranchByItemID)(LPCWSTR itemId, IOPCTKBranch** branch) PURE;
    STDMETHOD(GetLeafByItemID)(LPCWSTR itemId, IOPCTKLeaf** leaf) PURE;
    STDMETHOD(ReservedNodeMap)(DWORD argument) PURE;
    STDMETHOD(SetIncrementalLoad)(LONG incremental) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKNodeMap, IID_IOPCTKNodeMap);
