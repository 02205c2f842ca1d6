// CModbusScanner: the driver's scanner. The toolkit's scanner with the
// driver's read and write operations in its pools, the registries of device
// states and sockets per device node, and every socket closed when the
// scanner deactivates (its last client went away); device states survive
// that, so a suspension runs on.
// Threads and locks as COPCScanner and CModbusScannerRegistry.
#pragma once

#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"
#include "modbus_driver/scanning/CModbusScannerRegistry.h"

class CModbusScanner : public COPCScanner, public modbus::CModbusScannerRegistry {
public:
    BEGIN_COM_MAP(CModbusScanner)
    COM_INTERFACE_ENTRY(IModbusScanner)
    COM_INTERFACE_ENTRY_CHAIN(COPCScanner)
    END_COM_MAP()

protected:
    HRESULT CreateReadOperation(IOPCTKReadOperation** operation) override;
    HRESULT CreateWriteOperation(IOPCTKWriteOperation** operation) override;
    HRESULT OnDeactivate() override;
};
