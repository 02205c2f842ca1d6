// The addresses an operation needs, per device node (by the identity of its
// IModbusDeviceSettings) in ascending order. Owned by one operation; used by
// the thread that prepares it.
#pragma once

#include <map>
#include <vector>

#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "platform/com/ole/AtlCom.h"

namespace modbus {

class DeviceAddressSets {
public:
    struct Entry {
        CComPtr<IModbusDeviceSettings> device;
        // Ascending, each once: two bytes an address where a tree took a
        // node each, one per polled item.
        std::vector<WORD> addresses;
    };

    // Adds start, start + 1, ..., start + count - 1 (1-based addresses).
    // E_INVALIDARG for a range that leaves 1 to 65535, which no request can
    // reach; nothing is added then.
    HRESULT Add(IModbusDeviceSettings* device, WORD start, WORD count);
    void Clear() { m_entries.clear(); }
    // The same devices with the same addresses.
    bool operator==(const DeviceAddressSets& other) const;
    const std::map<IModbusDeviceSettings*, Entry>& Entries() const { return m_entries; }

private:
    std::map<IModbusDeviceSettings*, Entry> m_entries;
};

} // namespace modbus
