/*
 * Keeps the live and total counts of branch positions, updated by the constructor and destructor.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"

#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"

namespace {
CInstanceCounter g_branchPositions;
}

COPCBranchPos::COPCBranchPos(COPCBranchPos* parent, COPCBranchHandle* parentBranchHandle, BOOL isBranch,
                             COPCBranchHandle* branchHandle, COPCLeafHandle* leafHandle)
    : m_parent(parent), m_parentBranchHandle(parentBranchHandle), m_isBranch(isBranch), m_branchHandle(branchHandle),
      m_leafHandle(leafHandle)
{
    g_branchPositions.Construct();
}

// Only the count changes here. The handles are not released, so deleting a position directly
// doesn't give them back.
COPCBranchPos::~COPCBranchPos()
{
    g_branchPositions.Destruct();
}

LONG COPCBranchPos::GetLiveCount()
{
    return g_branchPositions.Live();
}
LONG COPCBranchPos::GetTotalCount()
{
    return g_branchPositions.Total();
}
