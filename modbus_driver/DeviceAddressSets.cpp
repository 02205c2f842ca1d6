#include "modbus_driver/DeviceAddressSets.h"

namespace modbus {

HRESULT DeviceAddressSets::Add(IModbusDeviceSettings* device, WORD start, WORD count)
{
    if (device == nullptr)
        return E_POINTER;
    if (count == 0)
        return S_OK;
    if (start == 0 || DWORD(start) + count - 1 > 0xFFFF)
        return E_INVALIDARG;
    Entry& entry = m_entries[device];
    entry.device = device;
    for (DWORD address = start; address < DWORD(start) + count; ++address)
        entry.addresses.insert(static_cast<WORD>(address));
    return S_OK;
}

}  // namespace modbus
