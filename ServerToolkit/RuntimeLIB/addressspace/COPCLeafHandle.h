// A cursor on one child leaf of a branch, as reached through a chain of
// parent handles (see COPCNodeHandle).
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/COPCNodeHandle.h"

class COPCLeafHandle final : public COPCNodeHandle<IOPCTKLeaf, COPCLeafHandle> {
public:
    using COPCNodeHandle::COPCNodeHandle;
};

// Each subscribed tag keeps one: kept to a 96-byte heap block.
static_assert(sizeof(COPCLeafHandle) <= 88);
