// The product's application object: the runtime's application whose one
// component (index 0) is a CModbusComponent.
#pragma once

#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"

class CModbusServerApplication : public ServerApplication {
public:
    // A new CModbusComponent for index 0; E_FAIL for any other index.
    HRESULT CreateComponent(DWORD index, IOPCComponentInternal** component) override;
};
