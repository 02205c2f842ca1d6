// CDeviceParameterSet: the capability block, diagnostic block and encoding
// flags of one DeviceParameters row, for devices of type 0 ("Custom"). The
// driver's table load builds and updates it; devices copy its values when
// their own row is loaded. m_lock guards the values.
#pragma once

#include <mutex>

#include "modbus_driver/interfaces/IModbusDeviceParameters.h"
#include "modbus_driver/tables/TableRows.h"
#include "platform/com/Atl.h"

class CDeviceParameterSet : public CComObjectRootEx<CComMultiThreadModel>, public IModbusDeviceParameters {
public:
    BEGIN_COM_MAP(CDeviceParameterSet)
    COM_INTERFACE_ENTRY(IModbusDeviceParameters)
    END_COM_MAP()

    STDMETHOD(SetCapabilities)(const DeviceCapabilities* capabilities) override;
    STDMETHOD(SetDiagnostics)(const DeviceDiagnostics* diagnostics) override;
    STDMETHOD(GetCapabilities)(DeviceCapabilities* capabilities) override;
    STDMETHOD(GetDiagnostics)(DeviceDiagnostics* diagnostics) override;
    STDMETHOD(SetWordSwap)(LONG wordSwap) override;
    STDMETHOD(GetWordSwap)(LONG* wordSwap) override;
    STDMETHOD(GetSwapBits)(LONG* swapBits) override;
    STDMETHOD(SetSwapBits)(LONG swapBits) override;

    // All values of a row at once: booleans widened with their sign, so a
    // true column is -1.
    void ApplyRow(const CDeviceParametersRow& row);

private:
    std::mutex m_lock;
    DeviceCapabilities m_capabilities{};
    DeviceDiagnostics m_diagnostics{};
    LONG m_wordSwap = 0;
    LONG m_swapBits = 0;
};

// Builds a set from a DeviceParameters row, or updates *set in place.
HRESULT CreateDeviceParameterSet(const CDeviceParametersRow& row, IModbusDeviceParameters** set);
