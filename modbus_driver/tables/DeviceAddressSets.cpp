#include "modbus_driver/tables/DeviceAddressSets.h"

#include <algorithm>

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

bool DeviceAddressSets::operator==(const DeviceAddressSets& other) const
{
    return std::equal(m_entries.begin(), m_entries.end(), other.m_entries.begin(), other.m_entries.end(),
                      [](const auto& a, const auto& b) {
                          return a.first == b.first && a.second.addresses == b.second.addresses;
                      });
}

}  // namespace modbus
