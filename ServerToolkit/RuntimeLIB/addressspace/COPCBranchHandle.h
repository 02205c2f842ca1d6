// A cursor on one child branch of a branch, as reached through a chain of
// parent handles (see COPCNodeHandle). The null handle stands for the root.
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/COPCNodeHandle.h"

class COPCBranchHandle final : public COPCNodeHandle<IOPCTKBranch, COPCBranchHandle> {
public:
    using COPCNodeHandle::COPCNodeHandle;
};
