// CModbusAddressSpace: the driver's address space, the runtime's memory
// address space with DBExchange, the load of the twelve node tables into
// the tree of template roots, template folders, devices, folders and data
// items: in full at start-up and after a switch to another database, and
// afterwards only the rows inserted, changed or deleted since the last run.
#pragma once

#include "ServerToolkit/RuntimeLIB/configuration/COPCMemoryAddressSpace.h"

class CModbusAddressSpace : public COPCMemoryAddressSpace {
public:
    HRESULT DBExchange(db::CDataSource& source, DWORD reserved, DWORD argument, LONG incremental) override;
};
