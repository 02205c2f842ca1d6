// CModbusComponent: the product's component object. It is the runtime's
// component with the product's names (the settings key and the event source
// follow from them), the driver's configuration object, and the product's
// one further setting, UseAllDataTypes.
#pragma once

#include "ServerToolkit/RuntimeLIB/component/public/OPCComponent.h"

// Marker interface: the component is the Modbus product's.
DEFINE_GUID(IID_IModbusComponent, 0xC93542F0, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);
struct IModbusComponent : IUnknown {};
DECLARE_INTERFACE_IID(IModbusComponent, IID_IModbusComponent);

class CModbusComponent : public COPCComponent, public IModbusComponent {
public:
    BEGIN_COM_MAP(CModbusComponent)
    COM_INTERFACE_ENTRY(IModbusComponent)
    COM_INTERFACE_ENTRY_CHAIN(COPCComponent)
    END_COM_MAP()

    // A new CModbusConfiguration.
    HRESULT CreateConfiguration(IOPCTKConfiguration** configuration) override;
    std::u16string GetShortName() override;       // "Velmora"
    std::u16string GetApplicationName() override; // "VelmoraDA and VelmoraAE"
    // The runtime's settings, then "UseAllDataTypes" (kept when missing).
    HRESULT ReadSettings() override;
    // A new CModbusScanner.
    HRESULT CreateScanner(IOPCTKScanner** scanner) override;
};
