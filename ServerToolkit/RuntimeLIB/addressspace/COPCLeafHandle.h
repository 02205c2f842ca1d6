// A cursor on one child leaf of a branch, as reached through a chain of
// parent handles (see COPCNodeHandle).
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/COPCNodeHandle.h"

class COPCLeafHandle final : public COPCNodeHandle<IOPCTKLeaf, COPCLeafHandle> {
public:
    using COPCNodeHandle::COPCNodeHandle;
};
