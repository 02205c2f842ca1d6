// Internal interface of the inner nodes of the address space: child maps,
// the link to a branch whose children also appear as its own, handles,
// flags, the item-ID syntax of the children and the deletion of a subtree.
// Every operation runs under the tree lock.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

class COPCBranchHandle;
class COPCLeafHandle;
class COPCBranchPos;
class COPCLeafPos;
struct IOPCTKLeaf;
struct IOPCTKTag;

DEFINE_GUID(IID_IOPCTKBranch, 0xC29DA050, 0x935E, 0x11D2, 0xB0, 0x6A, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKBranch : IUnknown {
    // Inserts node (an IOPCTKNode) under its name and returns a handle on it
    // as reached through parentHandle.
    STDMETHOD(AddBranch)(COPCBranchHandle* parentHandle, IUnknown* node, COPCBranchHandle** handle) PURE;
    STDMETHOD(AddBranchNode)(IUnknown* node) PURE;
    STDMETHOD(AddLeaf)(COPCBranchHandle* parentHandle, IUnknown* node, COPCLeafHandle** handle) PURE;
    STDMETHOD(AddLeafNode)(IUnknown* node) PURE;
    STDMETHOD(CreateTagForLeaf)
    (DWORD count, COPCBranchPos** branchPositions, COPCLeafPos* leafPosition, DWORD depthIndex, IOPCTKTag** tag) PURE;
    // Own children first, then the link's; 0xC0040402 when none has the name.
    STDMETHOD(FindBranch)(COPCBranchHandle* parentHandle, LPCWSTR name, COPCBranchHandle** handle) PURE;
    STDMETHOD(FindLeaf)(COPCBranchHandle* parentHandle, LPCWSTR name, COPCLeafHandle** handle) PURE;
    // 0xC0040402 when neither the branch nor its links have such a child.
    STDMETHOD(FirstBranch)(COPCBranchHandle* parentHandle, COPCBranchHandle** handle) PURE;
    STDMETHOD(FirstLeaf)(COPCBranchHandle* parentHandle, COPCLeafHandle** handle) PURE;
    // Own children only; E_FAIL when none has the name.
    STDMETHOD(GetBranch)(LPCWSTR name, IOPCTKBranch** branch) PURE;
    STDMETHOD(GetLeaf)(LPCWSTR name, IOPCTKLeaf** leaf) PURE;
    STDMETHOD(GetBranchSuffix)(LPWSTR* suffix) PURE;
    STDMETHOD(GetBranchPrefix)(LPWSTR* prefix) PURE;
    STDMETHOD(GetLink)(IOPCTKBranch** link) PURE;
    STDMETHOD(GetFlags)(DWORD* flags) PURE;
    STDMETHOD(GetLeafSuffix)(LPWSTR* suffix) PURE;
    STDMETHOD(GetLeafPrefix)(LPWSTR* prefix) PURE;
    STDMETHOD(GetSeparator)(LPWSTR* separator) PURE;
    // S_OK for the root branch, S_FALSE for every other.
    STDMETHOD(IsRoot)() PURE;
    STDMETHOD(Clear)() PURE;
    STDMETHOD(ReservedBranch1)(DWORD argument) PURE;
    STDMETHOD(ReservedBranch2)(DWORD argument) PURE;
    STDMETHOD(SetLink)(IOPCTKBranch* link) PURE;
    STDMETHOD(GetBranchSeparator)(LPWSTR* separator) PURE;
    STDMETHOD(GetLeafSeparator)(LPWSTR* separator) PURE;
    STDMETHOD(GetDefaultLeafName)(LPWSTR* name) PURE;
    // Marks the subtree deleted: the children (recurse) and the branch itself
    // (markSelf).
    STDMETHOD(ApplyToSubtree)(BOOL recurse, BOOL markSelf) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKBranch, IID_IOPCTKBranch);
