// A position of a leaf in an address space, or of one item property of a
// leaf shown as a branch (a property leaf). Made by the address space, owned
// by the caller, who gives it back with ReleaseLeafPos; it owns its handle
// but not its parent.
#pragma once

#include "platform/win/WinTypes.h"

class COPCBranchPos;
class COPCLeafHandle;

class COPCLeafPos {
public:
    COPCLeafPos(COPCBranchPos* parent, BOOL isLeaf, COPCLeafHandle* leafHandle, DWORD propertyId);
    ~COPCLeafPos();
    COPCLeafPos(const COPCLeafPos&) = delete;
    COPCLeafPos& operator=(const COPCLeafPos&) = delete;

    static LONG GetLiveCount();
    static LONG GetTotalCount();

    // The pointers first: a tag keeps one position, in a 32-byte heap block.
    COPCBranchPos* m_parent;
    COPCLeafHandle* m_leafHandle; // when m_isLeaf
    BOOL m_isLeaf;                // 0: a property leaf
    DWORD m_propertyId;           // when not m_isLeaf
};
static_assert(sizeof(COPCLeafPos) <= 24);
