// The runtime's own application object: a ServerApplication whose
// components are plain COPCComponents, for a process without a driver.
#pragma once

#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"

class RuntimeApplication : public ServerApplication {
public:
    // A new COPCComponent for any index.
    HRESULT CreateComponent(DWORD index, IOPCComponentInternal** component) override;
};
