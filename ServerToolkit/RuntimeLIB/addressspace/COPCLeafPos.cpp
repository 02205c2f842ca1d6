/*
 * Construction and counting of leaf positions: constructor and destructor keep one shared instance
 * counter, and the destructor frees neither handle nor parent, so deleting a position does not
 * release them.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"

#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"

namespace {
CInstanceCounter g_leafPositions;
}

COPCLeafPos::COPCLeafPos(COPCBranchPos* parent, BOOL isLeaf, COPCLeafHandle* leafHandle, DWORD propertyId)
    : m_parent(parent), m_leafHandle(leafHandle), m_isLeaf(isLeaf), m_propertyId(propertyId)
{
    g_leafPositions.Construct();
}

COPCLeafPos::~COPCLeafPos()
{
    g_leafPositions.Destruct();
}

LONG COPCLeafPos::GetLiveCount()
{
    return g_leafPositions.Live();
}
LONG COPCLeafPos::GetTotalCount()
{
    return g_leafPositions.Total();
}
