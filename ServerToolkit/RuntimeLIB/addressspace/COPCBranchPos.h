// A position of a branch in an address space, or of a leaf shown as a
// branch (its item properties are then its leaves). Made by the address
// space, owned by the caller, who gives it back with ReleaseBranchPos; it
// owns its handle but not its parent, which the caller keeps alive.
#pragma once

#include "platform/win/WinTypes.h"

class COPCBranchHandle;
class COPCLeafHandle;

class COPCBranchPos {
public:
    COPCBranchPos(COPCBranchPos* parent, COPCBranchHandle* parentBranchHandle, BOOL isBranch,
                  COPCBranchHandle* branchHandle, COPCLeafHandle* leafHandle);
    ~COPCBranchPos();
    COPCBranchPos(const COPCBranchPos&) = delete;
    COPCBranchPos& operator=(const COPCBranchPos&) = delete;

    static LONG GetLiveCount();
    static LONG GetTotalCount();

    COPCBranchPos* m_parent;                // null for a root position
    COPCBranchHandle* m_parentBranchHandle; // null for the root and just below it
    BOOL m_isBranch;                        // 0: a leaf shown as a branch
    COPCBranchHandle* m_branchHandle;       // when m_isBranch; null is the root
    COPCLeafHandle* m_leafHandle;           // when not m_isBranch
};
