#include "modbus_driver/tables/DeviceAddressSets.h"

#include <algorithm>

namespace modbus {

HRESULT DeviceAddressSets::Add(IModbusDeviceSettings* device, WORD start, WORD count)
{
    if (device == nullptr) return E_POINTER;
    if (count == 0) return S_OK;
    if (start == 0 || DWORD(start) + count - 1 > 0xFFFF) return E_INVALIDARG;
    Entry& entry = m_entries[device];
    entry.device = device;
    std::vector<WORD>& addresses = entry.addresses;
    // Items mostly come in address order: the range goes at the end, and
    // only a range before the last address is merged into place.
    const std::size_t before = addresses.size();
    const bool inOrder = before == 0 || addresses.back() < start;
    for (DWORD address = start; address < DWORD(start) + count; ++address)
        addresses.push_back(static_cast<WORD>(address));
    if (!inOrder) {
        std::inplace_merge(addresses.begin(), addresses.begin() + std::ptrdiff_t(before), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    }
    return S_OK;
}

bool DeviceAddressSets::operator==(const DeviceAddressSets& other) const
{
    return std::equal(
        m_entries.begin(), m_entries.end(), other.m_entries.begin(), other.m_entries.end(),
        [](const auto& a, const auto& b) { return a.first == b.first && a.second.addresses == b.second.addresses; });
}

} // namespace modbus
